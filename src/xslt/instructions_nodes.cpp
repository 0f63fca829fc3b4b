// Instructions that construct nodes and text: literal result elements, xsl:element,
// xsl:attribute, xsl:value-of, xsl:copy, xsl:copy-of ...
#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "xpath/functions/name_chars.h"
#include "xpath/values.h"
#include "xslt/instructions.h"
#include "xslt/lexical.h"
#include "xslt/output.h"

namespace xslt {

using common::Status;
using xpath::Item;
using xpath::Sequence;

// Sets last_apply only when the closing instruction can be started ahead of its siblings: an
// apply-templates with a tree selection, no sorts and no parameters. The pointer refers to an
// object that instructions owns, so this has to run again whenever that list changes.
void SequenceConstructor::find_last_apply() {
  last_apply = nullptr;
  // A single instruction has nothing before it to run beside.
  if (instructions.size() < 2) return;
  const auto* last = dynamic_cast<const ApplyTemplatesInstr*>(instructions.back().get());
  if (!last || last->tree_select == ApplyTemplatesInstr::TreeSelect::None || !last->sorts.empty() ||
      !last->params.empty())
    return;
  // The last instruction's work starts before these run, so a local variable among them, whose
  // value would not be set yet, rules the split out.
  for (size_t i = 0; i + 1 < instructions.size(); ++i) {
    if (dynamic_cast<const LocalVariable*>(instructions[i].get())) return;
  }
  last_apply = last;
}

// The rules for the last instruction's nodes run on threads while the instructions before
// it run here, their results then replayed after these: what comes out is as if they ran
// in turn. An error before the last instruction stops the threads and is the error.
std::optional<Status> SequenceConstructor::execute_beside_last_apply(ExecContext& ctx, Output& out) const {
  // An empty optional means that the split was not taken and the caller should run the
  // instructions in turn. It is returned only before anything has been written to out, so falling
  // back repeats no output.
  const Item* context = ctx.context_item();
  if (!context || !context->is_node() || !ctx.tx.may_split_below(context->node())) return std::nullopt;
  // The job is given no Output: its results wait until finish_split writes them after those of the
  // earlier instructions.
  Transformer::SplitJobPtr job = ctx.tx.try_start_split(ctx, last_apply->tree_nodes(context->node()),
                                                        last_apply->mode_in(ctx), {});
  if (!job) return std::nullopt;
  for (size_t k = 0; k + 1 < instructions.size(); ++k) {
    Status status = instructions[k]->execute(ctx, out);
    if (!status) {
      // The job has to be dropped before leaving, since finish_split is not reached on this path.
      ctx.tx.drop_split(std::move(job));
      return common::locate(std::move(status).error(), instructions[k]->origin.location());
    }
  }
  Status status = ctx.tx.finish_split(ctx, std::move(job), out);
  if (!status) return common::locate(std::move(status).error(), instructions.back()->origin.location());
  return Status::success();
}

Status SequenceConstructor::execute(ExecContext& ctx, Output& out) const {
  if (last_apply && ctx.tx.may_split()) {
    // With no value here, the loop below runs every instruction, the last one included.
    if (std::optional<Status> done = execute_beside_last_apply(ctx, out)) return std::move(*done);
  }
  for (const InstructionPtr& i : instructions) {
    // Every instruction runs through here, so a dynamic error leaves with the location of
    // the innermost instruction it passed.
    Status status = i->execute(ctx, out);
    if (!status) return common::locate(std::move(status).error(), i->origin.location());
  }
  return Status::success();
}

// Runs the body into a private output. On an error the items gathered so far go away with it,
// which TryInstr relies on to keep a failed attempt out of the result.
common::Result<Sequence> run_to_sequence(ExecContext& ctx, const SequenceConstructor& body) {
  SequenceOutput out(ctx.tx);
  TRY(body.execute(ctx, out));
  return out.take();
}

common::Result<std::string> run_to_string(ExecContext& ctx, const SequenceConstructor& body,
                                          std::string_view separator) {
  SimpleContentOutput out(ctx.tx, std::string(separator));
  TRY(body.execute(ctx, out));
  return out.take();
}

// Gives the string value shared by the value-like instructions. An explicit separator wins, then a
// single space when there is a select, then body_separator: select (1, 2, 3) without a separator
// gives "1 2 3", and with separator "," gives "1,2,3".
common::Result<std::string> simple_value(ExecContext& ctx, const std::optional<xpath::Expression>& select,
                                         const SequenceConstructor& body, const Avt* separator,
                                         bool first_item_only, std::string_view body_separator) {
  std::string sep(body_separator);
  if (separator) {
    TRY_ASSIGN(sep, separator->evaluate(ctx));
  } else if (select) {
    sep = " ";
  }
  if (select) {
    TRY_ASSIGN(Sequence seq, ctx.evaluate(*select));
    // Only the first item counts here, so (1, 2, 3) gives "1" and the separator goes unused; an
    // empty sequence gives an empty string, not an error.
    if (first_item_only) {
      if (seq.empty()) return std::string();
      return xpath::string_value(seq[0]);
    }
    return simple_content(seq, sep);
  }
  return run_to_string(ctx, body, sep);
}

Status LiteralText::execute(ExecContext& ctx, Output& out) const { return out.literal_text(text); }

Status TextValueTemplate::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::string s, value.evaluate(ctx));
  if (s.empty()) return Status::success();  // a zero-length text node is no node
  return out.text(s);
}

Status ValueOf::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::string s, simple_value(ctx, select, body, separator.get(), first_item_only));
  // Unlike a text value template, an empty string is passed on, and the output decides:
  // SequenceOutput keeps it as a text node item, while TreeOutput drops it outside any element or
  // document.
  return out.text(s);
}

Status SequenceInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(Sequence seq, ctx.evaluate(select));
  return out.items(seq);
}

Status CopyOf::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(Sequence seq, ctx.evaluate(select));
  if (copy_namespaces) return out.items(seq);
  // Items go one at a time because the choice to leave namespaces out is made per item; the first
  // failure ends the copy.
  for (const Item& i : seq) TRY(out.item_without_namespaces(i));
  return Status::success();
}

// Runs the sets in list order and stops at the first error.
Status UseAttributeSets::apply(ExecContext& ctx, Output& out) const {
  for (const AttributeSet* set : sets) TRY(ctx.tx.apply_attribute_set(ctx, *set, out));
  return Status::success();
}

// Writes the parts in a fixed order. Namespaces precede attributes so that attribute prefixes find
// their bindings, and both precede the body because TreeOutput refuses them once the element has
// children. XSLT lets a later attribute replace an earlier one of the same name, so attribute sets
// go ahead of the element's own attributes.
Status LiteralResultElement::execute(ExecContext& ctx, Output& out) const {
  TRY(out.start_element(name, prefix));
  TRY(out.namespace_nodes(*namespaces));
  TRY(attribute_sets.apply(ctx, out));
  for (const LiteralAttribute& a : attributes) {
    if (a.value.is_constant()) {
      TRY(out.literal_attribute(a.name, a.prefix, a.value.constant_value()));
    } else {
      TRY_ASSIGN(std::string v, a.value.evaluate(ctx));
      TRY(out.attribute(a.name, a.prefix, v));
    }
  }
  TRY(body.execute(ctx, out));
  return out.end_element();
}

// Turns a lexical name into a name id (namespace and local part) and a separate prefix id. The
// prefix is only a wish: TreeOutput may write an attribute under another one if it clashes.
common::Result<std::pair<xml::NameId, xml::StrId>> ComputedName::evaluate(ExecContext& ctx) const {
  // Declared out here because lexical, prefix and local are views that may point into it until the
  // function returns.
  std::string computed;
  if (!name.is_constant()) {
    TRY_ASSIGN(computed, name.evaluate(ctx));
  }
  std::string_view lexical = trim_whitespace(name.is_constant() ? std::string_view(name.constant_value()) : computed);
  const char* code = is_attribute ? "XTDE0850" : "XTDE0820";
  // Splits at the first colon, so "a:b:c" leaves "b:c" as the local part, which is no NCName and
  // is refused.
  size_t colon = lexical.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : lexical.substr(0, colon);
  std::string_view local = colon == std::string_view::npos ? lexical : lexical.substr(colon + 1);
  // The colon is tested as well as the prefix, so that ":x" is an error while plain "x" passes.
  if (!xpath::functions::is_ncname(local) || (colon != std::string_view::npos && !xpath::functions::is_ncname(prefix))) {
    return common::make_error(code, "invalid node name '" + std::string(lexical) + "'");
  }
  if (is_attribute && lexical == "xmlns") return common::make_error("XTDE0855", "an attribute cannot be named xmlns");
  std::string uri;
  // With a namespace given, the prefix is never looked up in scope and may be undeclared. An empty
  // URI drops it, since a name in no namespace cannot carry a prefix.
  if (ns) {
    TRY_ASSIGN(uri, ns->evaluate(ctx));
    if (uri.empty()) prefix = std::string_view();
    else if (is_attribute && prefix.empty()) prefix = std::string_view();  // fixup invents one
  } else if (!prefix.empty()) {
    std::optional<std::string> u = scope->lookup(prefix);
    if (!u) return common::make_error(is_attribute ? "XTDE0860" : "XTDE0830",
                                      "undeclared prefix in name '" + std::string(lexical) + "'");
    uri = *u;
  } else if (!is_attribute) {
    uri = *scope->find("");  // the default namespace; attribute names take none
  }
  xml::NamePool& pool = xml::name_pool();
  return std::make_pair(pool.name(uri, local), pool.intern(prefix));
}

Status ElementInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(auto n, name.evaluate(ctx));
  TRY(out.start_element(n.first, n.second));
  TRY(attribute_sets.apply(ctx, out));
  TRY(body.execute(ctx, out));
  return out.end_element();
}

Status AttributeInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(auto n, name.evaluate(ctx));
  // A body of one piece of literal text is the value as it stands.
  if (!select && !separator && body.instructions.size() == 1) {
    const Instruction& only = *body.instructions.front();
    // Compares the exact type, so a class derived from LiteralText, which might execute
    // differently, takes the general path.
    if (typeid(only) == typeid(LiteralText)) {
      return out.literal_attribute(n.first, n.second, static_cast<const LiteralText&>(only).text);
    }
  }
  TRY_ASSIGN(std::string value, simple_value(ctx, select, body, separator.get(), false));
  return out.attribute(n.first, n.second, value);
}

Status NamespaceInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::string prefix, name.evaluate(ctx));
  std::string_view p = trim_whitespace(prefix);
  // An empty prefix is allowed and stands for the default namespace.
  if (!p.empty() && (!xpath::functions::is_ncname(p) || p == "xmlns")) {
    return common::make_error("XTDE0920", "invalid namespace prefix '" + std::string(p) + "'");
  }
  TRY_ASSIGN(std::string uri, simple_value(ctx, select, body, nullptr, false, " "));
  if (uri.empty()) return common::make_error("XTDE0930", "a namespace node needs a non-empty URI");
  // Only the grossest anyURI faults are caught: a URI has at most one fragment mark.
  if (uri == "http://www.w3.org/2000/xmlns/" || std::count(uri.begin(), uri.end(), '#') > 1) {
    return common::make_error("XTDE0905", "'" + uri + "' cannot be a namespace node's URI");
  }
  // Both sides must agree: prefix "xml" with another URI fails, and so does another prefix with
  // the xml URI.
  if ((p == "xml") != (uri == xml::kXmlNs)) {
    return common::make_error("XTDE0925", "the prefix 'xml' and its namespace belong only to each other");
  }
  xml::NamePool& pool = xml::name_pool();
  return out.namespace_node(pool.intern(p), pool.intern(uri));
}

Status CommentInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::string text, simple_value(ctx, select, body, nullptr, false, " "));
  // A comment may not contain "--" nor end with "-": a space keeps it well formed.
  std::string fixed;
  for (size_t i = 0; i < text.size(); ++i) {
    fixed += text[i];
    // The test looks at the input, not at fixed, so each hyphen is judged by its original
    // neighbour: "a--b" becomes "a- -b", and "a-" becomes "a- ".
    if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-')) fixed += ' ';
  }
  return out.comment(fixed);
}

Status ProcessingInstructionInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::string target, name.evaluate(ctx));
  std::string_view t = trim_whitespace(target);
  // Setting bit 0x20 lowers an ASCII letter, so "XML", "Xml" and "xml" are all refused. The length
  // test lets longer names such as "xml-stylesheet" through.
  if (!xpath::functions::is_ncname(t) || (t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l')) {
    return common::make_error("XTDE0890", "invalid processing-instruction name '" + std::string(t) + "'");
  }
  TRY_ASSIGN(std::string data, simple_value(ctx, select, body, nullptr, false, " "));
  // Leading whitespace is dropped because in XML it would be read as the gap between target and
  // data.
  size_t start = 0;
  while (start < data.size() && common::is_xml_whitespace(data[start])) ++start;
  std::string fixed;
  for (size_t i = start; i < data.size(); ++i) {
    fixed += data[i];
    // "?>" would end the instruction early, so "a?>b" is written as "a? >b".
    if (data[i] == '?' && i + 1 < data.size() && data[i + 1] == '>') fixed += ' ';
  }
  return out.processing_instruction(xml::name_pool().name("", t), fixed);
}

Status DocumentInstr::execute(ExecContext& ctx, Output& out) const {
  TRY(out.start_document());
  TRY(body.execute(ctx, out));
  return out.end_document();
}

// Only elements and documents get new content from the body. An atomic item or a node of another
// kind is passed on whole, and neither the body nor the attribute sets run for it; a document runs
// the body without the attribute sets.
Status Copy::execute(ExecContext& ctx, Output& out) const {
  const Item* item = ctx.context_item();
  if (!item) return common::make_error("XTTE0945", "xsl:copy without a context item");
  if (item->is_atomic()) return out.item(*item);
  const xml::Node& node = item->node();
  switch (node.kind()) {
    case xml::NodeKind::Element: {
      TRY(out.start_element(node.name(), xml::name_pool().intern(node.prefix())));
      if (copy_namespaces) {
        // Takes all bindings in scope, not just those declared on this element, because the copy
        // loses the ancestors that declared the rest.
        for (const xml::NamespaceBinding& b : node.in_scope_namespaces()) {
          // A zero URI binds nothing, and "xml" is bound everywhere without a declaration.
          if (b.uri == 0 || xml::name_pool().str(b.prefix) == "xml") continue;
          TRY(out.namespace_node(b.prefix, b.uri));
        }
      }
      TRY(attribute_sets.apply(ctx, out));
      TRY(body.execute(ctx, out));
      return out.end_element();
    }
    case xml::NodeKind::Document:
      TRY(out.start_document());
      TRY(body.execute(ctx, out));
      return out.end_document();
    default:
      return out.item(*item);
  }
}

// An error code as errors carry it: the local part in the standard error namespace,
// else Q{uri}local.
common::Result<std::string> MessageInstr::error_code_of(std::string_view lexical) const {
  std::string uri;
  std::string_view local = lexical;
  // Tested before the colon, because the URI inside the braces usually has one of its own.
  if (lexical.size() > 2 && lexical[0] == 'Q' && lexical[1] == '{') {
    size_t close = lexical.find('}');
    if (close == std::string_view::npos) return common::make_error("XTDE1160", "invalid error code");
    // For "Q{u}a" the brace closes at index 3, so one character from index 2 gives "u" and the
    // rest gives "a".
    uri = std::string(lexical.substr(2, close - 2));
    local = lexical.substr(close + 1);
  } else if (size_t colon = lexical.find(':'); colon != std::string_view::npos) {
    std::optional<std::string> u = namespaces ? namespaces->lookup(lexical.substr(0, colon)) : std::nullopt;
    if (!u) return common::make_error("XTDE1160", "undeclared prefix in error code '" + std::string(lexical) + "'");
    uri = *u;
    local = lexical.substr(colon + 1);
  }
  if (!xpath::functions::is_ncname(local)) {
    return common::make_error("XTDE1160", "invalid error code '" + std::string(lexical) + "'");
  }
  if (uri == xml::kErrNs) return std::string(local);
  // An unprefixed code has an empty URI, so "foo" becomes "Q{}foo"; code_parts splits this form
  // again when a catch clause is matched.
  return "Q{" + uri + "}" + std::string(local);
}

// Joins the items of select and then of the body into one message. Nothing is written to out: the
// message goes to the transformer.
Status MessageInstr::execute(ExecContext& ctx, Output& out) const {
  Sequence content;
  if (select) {
    TRY_ASSIGN(content, ctx.evaluate(*select));
  }
  if (!body.empty()) {
    TRY_ASSIGN(Sequence rest, run_to_sequence(ctx, body));
    content.append(rest);
  }
  // Sent before terminate is evaluated, so the message is out even when the instruction then ends
  // in an error.
  TRY(ctx.tx.emit_message(content));
  if (terminate) {
    TRY_ASSIGN(std::string t, terminate->evaluate(ctx));
    std::string_view v = trim_whitespace(t);
    if (v == "yes") {
      std::string code = "XTMM9000";
      if (error_code) {
        TRY_ASSIGN(std::string lexical, error_code->evaluate(ctx));
        TRY_ASSIGN(code, error_code_of(trim_whitespace(lexical)));
      }
      // The error text repeats the content with its pieces joined without a separator.
      return common::make_error(std::move(code), "xsl:message terminated the transformation: " +
                                                     simple_content(content, ""));
    }
    if (v != "no") return common::make_error("XTDE0030", "terminate must be yes or no");
  }
  return Status::success();
}

Status ResultDocumentInstr::execute(ExecContext& ctx, Output& out) const {
  // Only the output currently registered as final may start a result document, which shuts out
  // variables, sequences and other temporary results.
  if (!ctx.tx.is_final_output(out)) {
    return common::make_error("XTDE1480", "xsl:result-document while a temporary tree or a sequence is built");
  }
  std::string uri;
  if (href) {
    TRY_ASSIGN(uri, href->evaluate(ctx));
  }
  // A missing href and one that evaluates to an empty string both mean the principal output, which
  // the body then writes to directly.
  if (uri.empty()) {
    TRY_ASSIGN(Output * principal, ctx.tx.claim_principal_output());
    return body.execute(ctx, *principal);
  }
  xml::TreeBuilder builder;
  builder.start_document();
  TreeOutput tree(builder);
  // Registering the new tree lets a result document nested in this body pass the check above.
  ctx.tx.push_final_output(tree);
  // The status is held back, not returned at once, so that the pop below also runs after a
  // failure; otherwise the transformer would keep a reference to a local that is gone.
  Status written = body.execute(ctx, tree);
  ctx.tx.pop_final_output();
  TRY(written);
  builder.end_document();
  std::shared_ptr<xml::Document> doc = builder.finish();
  return ctx.tx.emit_result_document(uri, std::move(doc));
}

// The error arises only if the instruction is reached, so one in a branch that is not taken does
// no harm.
Status FailInstr::execute(ExecContext& ctx, Output& out) const { return common::make_error(code, message); }

}  // namespace xslt
