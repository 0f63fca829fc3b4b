// Attribute value templates: literal text with {expression} parts, compiled once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "xpath/expression.h"

namespace xslt {

class ExecContext;

class Avt {
 public:
  // XTSE0350 for an unmatched brace; XPath static errors from the parts.
  static common::Result<Avt> compile(std::string_view text, const xpath::StaticContext& context);
  static Avt constant(std::string text);
  // Makes this the constant text, in place (the compiler's common case).
  void set_constant(std::string_view text) {
    literal_.assign(text);
    parts_.reset();
  }

  bool is_constant() const { return !parts_; }
  const std::string& constant_value() const { return literal_; }
  common::Result<std::string> evaluate(ExecContext& ctx) const;

 private:
  struct Piece {
    std::string literal;
    std::optional<xpath::Expression> expression;
  };
  struct Parts {
    bool first_item_only = false;  // 1.0 mode: each piece gives its first item's string
    std::vector<Piece> pieces;
  };
  std::string literal_;  // the whole value when constant
  // Null when constant, as most are: a stylesheet holds thousands of templates, in
  // attributes of literal result elements and in instructions, and each one's size counts.
  std::unique_ptr<Parts> parts_;
};

}  // namespace xslt
