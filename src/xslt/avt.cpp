/*
 * Compiles attribute value templates and evaluates them to strings. compile splits the text at its
 * braces into pieces, each a literal followed by an optional expression. A template without
 * expressions keeps its text in literal_ and leaves parts_ null, which evaluate takes as the sign
 * to return the text at once.
 */
#include "xslt/avt.h"

#include "xpath/values.h"
#include "xslt/output.h"
#include "xslt/transformer.h"

namespace xslt {

Avt Avt::constant(std::string text) {
  Avt avt;
  avt.literal_ = std::move(text);
  return avt;
}

// Finds the closing brace of an expression piece, skipping string literals and nested
// braces inside it.
static size_t find_expression_end(std::string_view text, size_t start) {
  int nesting = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      // Braces inside a string literal do not count. A doubled quote reads as two literals side by
      // side, which leads to the same end.
      size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close;
    } else if (c == '{') {
      ++nesting;
    } else if (c == '}') {
      // The scan starts after the opening brace, so a closing brace at depth 0 is its partner.
      if (nesting == 0) return i;
      --nesting;
    }
  }
  return std::string_view::npos;
}

common::Result<Avt> Avt::compile(std::string_view text, const xpath::StaticContext& context) {
  Avt avt;
  std::vector<Piece> pieces;
  std::string literal;
  bool has_expression = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '{') {
      // Tested before an expression is sought: "{{a}}" gives the text {a}.
      if (i + 1 < text.size() && text[i + 1] == '{') {
        literal += '{';
        i += 2;
        continue;
      }
      size_t end = find_expression_end(text, i + 1);
      if (end == std::string_view::npos) {
        return common::make_error("XTSE0350", "unclosed '{' in attribute value template \"" +
                                                  std::string(text) + "\"");
      }
      TRY_ASSIGN(xpath::Expression e, xpath::Expression::compile(text.substr(i + 1, end - i - 1), context));
      Piece piece;
      // Takes the text gathered since the last expression: "a{b}c" gives the piece a with b, then
      // c alone.
      piece.literal = std::move(literal);
      literal.clear();
      piece.expression = std::move(e);
      pieces.push_back(std::move(piece));
      has_expression = true;
      i = end + 1;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        i += 2;
        continue;
      }
      return common::make_error("XTSE0370", "unescaped '}' in attribute value template \"" +
                                                std::string(text) + "\"");
    } else {
      literal += c;
      ++i;
    }
  }
  if (!has_expression) {
    avt.literal_ = std::move(literal);
    return avt;
  }
  if (!literal.empty()) pieces.push_back(Piece{std::move(literal), std::nullopt});
  avt.parts_ = std::make_unique<Parts>(Parts{context.xpath1_compatible, std::move(pieces)});
  return avt;
}

common::Result<std::string> Avt::evaluate(ExecContext& ctx) const {
  if (!parts_) return literal_;
  std::string out;
  for (const Piece& piece : parts_->pieces) {
    out += piece.literal;
    // With first_item_only set, (1, 2) gives "1"; the other branch gives "1 2".
    if (piece.expression && parts_->first_item_only) {
      TRY_ASSIGN(xpath::Sequence seq, ctx.evaluate(*piece.expression));
      if (!seq.empty()) out += xpath::string_value(seq[0]);
    } else if (piece.expression) {
      // Simple-content rules: a function returning text nodes yields "[0]", not "[ 0 ]".
      TRY_ASSIGN(xpath::Sequence seq, ctx.evaluate(*piece.expression));
      out += simple_content(seq, " ");
    }
  }
  return out;
}

}  // namespace xslt
