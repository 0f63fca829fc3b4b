/*
 * Runs one test case of the suite from start to verdict: it finds the stylesheet, builds the
 * transform options, runs the transformation and checks the outcome against the expected result.
 * Errors from loading, compiling, parameter values or the transformation itself do not end the run
 * early. They become the outcome that the checker sees, so a test that expects an error is judged
 * by the same route as one that expects a document. Parameter values, source selections and
 * assertions are XPath texts, evaluated apart from the stylesheet in a small context that knows
 * only its namespaces and bound variables. Messages and secondary documents are gathered during
 * the transformation and read afterwards by the assertions.
 */
#include "test_runner.h"

#include <memory>
#include <optional>
#include <vector>

#include "describe.h"
#include "uri_util.h"
#include "xml/loader.h"
#include "xml/name_pool.h"
#include "xpath/context.h"
#include "xpath/expression.h"
#include "xpath/sequence_type.h"

namespace xslt30 {
namespace {

using suite::Verdict;

// Expressions the catalog writes (parameter values, assertions) run without a
// stylesheet: a namespace context, $result, and documents read from local files.
class ExpressionContext : public xpath::DynamicContext {
 public:
  // The index comes from resolve_variable in static_context, which hands out a position in names_;
  // the same position in values_ holds the value.
  common::Result<xpath::Sequence> global_variable(uint32_t index) override {
    if (index >= values_.size()) return common::make_error("XPST0008", "unbound variable");
    return values_[index];
  }
  common::Result<xml::DocumentPtr> load_document(const std::string& absolute_uri) override {
    std::string path = xml::path_for_file_uri(absolute_uri);
    if (path.empty()) return common::make_error("FODC0002", "no document at " + absolute_uri);
    return xml::load_file(path);
  }

  // Both vectors grow together, so a name and its value share an index. Bind before evaluating,
  // because names are looked up when the expression is compiled. If a name is bound twice, the
  // lookup finds the first.
  void bind(std::string_view local, xpath::Sequence value) {
    names_.push_back(xml::name_pool().name("", local));
    values_.push_back(std::move(value));
  }

  common::Result<xpath::Sequence> evaluate(const std::string& text, const Namespaces& namespaces,
                                           const std::string& base_uri, const std::optional<xpath::Item>& focus) {
    uint32_t slots = 0;
    xpath::StaticContext statics = static_context(namespaces, base_uri);
    statics.next_free_slot = &slots;
    TRY_ASSIGN(xpath::Expression expr, xpath::Expression::compile(text, statics));
    // The frame is sized only after compilation, since compile reaches slots through
    // next_free_slot and the count is not known before.
    std::vector<xpath::Sequence> frame(slots);
    xpath::EvalContext eval;
    eval.dynamic = this;
    eval.frame = &frame;
    if (focus) {
      eval.focus.item = *focus;
      eval.focus.position = 1;
      eval.focus.size = 1;
    }
    return expr.evaluate(eval);
  }

  // The namespaces are copied into shared storage, so the caller's list may be a temporary. The
  // variable resolver captures this, so the returned context must not outlive the object.
  xpath::StaticContext static_context(const Namespaces& namespaces, const std::string& base_uri) const {
    xpath::StaticContext ctx;
    auto bound = std::make_shared<Namespaces>(namespaces);
    ctx.resolve_prefix = [bound](std::string_view prefix) -> std::optional<std::string> {
      // Searching from the back lets a later declaration hide an earlier one: with p bound to
      // urn:a and then to urn:b, p gives urn:b. A default namespace entry is skipped, so an empty
      // prefix ends as no namespace. The built-in prefixes below apply only when the list does not
      // declare them.
      for (auto it = bound->rbegin(); it != bound->rend(); ++it) {
        if (it->first == prefix && !prefix.empty()) return it->second;
      }
      if (prefix == "xs") return std::string(xml::kXsNs);
      if (prefix == "fn") return std::string(xml::kFnNs);
      if (prefix == "xsi") return std::string(xml::kXsiNs);
      if (prefix == "err") return std::string(xml::kErrNs);
      if (prefix.empty()) return std::string();
      return std::nullopt;
    };
    ctx.base_uri = base_uri;
    ctx.resolve_variable = [this](xml::NameId name) -> std::optional<xpath::VariableRef> {
      for (uint32_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return xpath::VariableRef{xpath::VariableRef::Kind::Global, i};
      }
      return std::nullopt;
    };
    return ctx;
  }

 private:
  std::vector<xml::NameId> names_;
  std::vector<xpath::Sequence> values_;
};

// Accepts Q{uri}local, prefix:local and a plain local name. The braced form is tested first
// because its URI may contain a colon: Q{urn:x}go has its brace at 7, giving urn:x and go. A plain
// name gets no namespace even where a default one is declared, and the built-in prefixes of
// static_context are not known here.
common::Result<xml::NameId> resolve_qname(const LexicalQName& q) {
  std::string_view lexical = q.lexical;
  if (lexical.rfind("Q{", 0) == 0) {
    size_t close = lexical.find('}');
    if (close == std::string_view::npos) return common::make_error("XTDE0040", "bad name " + q.lexical);
    return xml::name_pool().name(lexical.substr(2, close - 2), lexical.substr(close + 1));
  }
  size_t colon = lexical.find(':');
  if (colon == std::string_view::npos) return xml::name_pool().name("", lexical);
  std::string_view prefix = lexical.substr(0, colon);
  for (auto it = q.namespaces.rbegin(); it != q.namespaces.rend(); ++it) {
    if (it->first == prefix) return xml::name_pool().name(it->second, lexical.substr(colon + 1));
  }
  return common::make_error("XTDE0040", "undeclared prefix in " + q.lexical);
}

// Each parameter gets a fresh context with nothing bound and no context item, so one value cannot
// refer to another. The first failure ends the whole list with its error.
common::Result<std::vector<xslt::NamedValue>> evaluate_params(const std::vector<ParamDecl>& params,
                                                              const std::string& base_uri) {
  std::vector<xslt::NamedValue> out;
  for (const ParamDecl& p : params) {
    ExpressionContext context;
    TRY_ASSIGN(xml::NameId name, resolve_qname(p.name));
    TRY_ASSIGN(xpath::Sequence value, context.evaluate(p.select, p.name.namespaces, base_uri, std::nullopt));
    if (!p.as.empty()) {
      TRY_ASSIGN(xpath::SequenceType type,
                 xpath::parse_sequence_type(p.as, context.static_context(p.name.namespaces, base_uri)));
      TRY_ASSIGN(value, xpath::convert_to_type(std::move(value), type));
    }
    out.push_back({name, std::move(value), p.tunnel});
  }
  return out;
}

// The transformation's result with what it said on the way.
struct Run {
  // Holds an error or a single item, the root of result. It starts as an empty sequence until the
  // transformation replaces it.
  common::Result<xpath::Sequence> outcome = xpath::Sequence();
  std::vector<xml::DocumentPtr> messages;
  std::map<std::string, xml::DocumentPtr> result_documents;  // by absolute URI
  std::string base_output_uri;
  xml::DocumentPtr result;
};

// Assertion expressions see the result document as their context item and as $result.
class Checker : public suite::AssertionChecker {
 public:
  // Keeps references to run and base_uri, so both must outlive the checker. After an error there
  // is no value to bind and $result stays undeclared.
  Checker(const common::Result<xpath::Sequence>& outcome, const Run& run, const std::string& base_uri)
      : AssertionChecker(outcome), run_(run), base_uri_(base_uri) {
    if (outcome.ok()) context_.bind("result", outcome.value());
  }

 protected:
  common::Result<xpath::Sequence> evaluate(const suite::Assertion& a, const std::string& text) override {
    std::optional<xpath::Item> focus;
    // Only a single item can be the context item. For an empty or longer sequence the focus stays
    // unset, while $result still holds all of it.
    if (outcome().ok() && outcome().value().size() == 1) focus = outcome().value()[0];
    return context_.evaluate(text, a.namespaces, base_uri_, focus);
  }

  Verdict check_other(const suite::Assertion& a) override {
    using K = suite::Assertion::Kind;
    switch (a.kind) {
      // One satisfying message is enough. Each message in turn becomes the result of an inner
      // checker, so the nested assertion sees it as context item and $result. Without a nested
      // assertion the first message passes. On failure the reason is that of the last message
      // tried.
      case K::Message: {
        std::string reasons;
        for (const xml::DocumentPtr& message : run_.messages) {
          common::Result<xpath::Sequence> value = xpath::Sequence(xpath::Item(message->root()));
          Checker inner(value, run_, base_uri_);
          Verdict v = a.children.empty() ? pass() : inner.check(a.children.front());
          if (v.passed) return v;
          reasons = v.reason;
        }
        return fail("no message satisfies assert-message" + (reasons.empty() ? std::string() : ": " + reasons));
      }
      case K::ResultDocument: {
        auto it = run_.result_documents.find(suite::resolve_uri(a.uri, run_.base_output_uri));
        if (it == run_.result_documents.end()) return fail("no result document " + a.uri);
        common::Result<xpath::Sequence> value = xpath::Sequence(xpath::Item(it->second->root()));
        Checker inner(value, run_, base_uri_);
        return a.children.empty() ? pass() : inner.check(a.children.front());
      }
      case K::Serialization:
      case K::SerializationError:
      case K::SerializationMatches:
        return fail(a.name + " needs a serializer");
      case K::Warning:
        return fail("assert-warning: the engine reports no warnings");
      default:
        return fail("unsupported assertion " + a.name);
    }
  }

 private:
  const Run& run_;
  const std::string& base_uri_;
  ExpressionContext context_;
};

// Loads the file, or parses the inline content when there is no path, and picks the starting item.
// The document also goes into keep, where run later finds its owning pointer again. The select
// expression sees the document root as context item, has only the built-in prefixes, and must give
// exactly one item.
common::Result<std::optional<xpath::Item>> initial_item(const SourceDecl& source, const std::string& base_uri,
                                                        std::vector<xml::DocumentPtr>& keep) {
  xml::DocumentPtr doc;
  if (!source.path.empty()) {
    TRY_ASSIGN(doc, xml::load_file(source.path));
  } else {
    TRY_ASSIGN(doc, xml::parse_string(source.content, base_uri));
  }
  keep.push_back(doc);
  if (source.select.empty()) return std::optional<xpath::Item>(xpath::Item(doc->root()));
  ExpressionContext context;
  TRY_ASSIGN(xpath::Sequence selected, context.evaluate(source.select, {}, base_uri, xpath::Item(doc->root())));
  if (selected.size() != 1) return common::make_error("EICK0001", "source select gives no single item");
  return std::optional<xpath::Item>(selected[0]);
}

}  // namespace

common::Result<xslt::Stylesheet> TestRunner::stylesheet(const std::string& path) {
  if (auto it = stylesheets_.find(path); it != stylesheets_.end()) return it->second;
  // The lambda catches the early return of TRY_ASSIGN, so a failure lands in compiled and is
  // cached like a success. Later tests with the same path get the same error without loading the
  // module again.
  common::Result<xslt::Stylesheet> compiled = [&]() -> common::Result<xslt::Stylesheet> {
    TRY_ASSIGN(xml::DocumentPtr doc, xml::load_file(path));
    return xslt::Stylesheet::compile(doc);
  }();
  stylesheets_.emplace(path, compiled);
  return compiled;
}

suite::Verdict TestRunner::run(const TestCase& test) {
  const std::string base_uri = xml::file_uri_for_path(test.test_set_path);
  std::string path = test.stylesheet.empty() && test.environment ? test.environment->stylesheet : test.stylesheet;
  if (test.initial_function) return Verdict{false, false, "initial-function: the engine starts no function"};
  if (path.empty()) return Verdict{false, false, "no stylesheet"};

  Run run;
  std::vector<xml::DocumentPtr> keep;
  // Early returns inside this lambda set the outcome instead of leaving run, which is how a failed
  // step still reaches the checker.
  run.outcome = [&]() -> common::Result<xpath::Sequence> {
    TRY_ASSIGN(xslt::Stylesheet sheet, stylesheet(path));
    xslt::TransformOptions options;
    options.limits.max_template_depth = 3000;
    if (split_) {
      options.threads = 4;
      options.split_min_nodes = 1;
    }
    if (test.environment) {
      for (const SourceDecl& s : test.environment->sources) {
        // Sources with another role are not loaded here. If several have the role ".", the last
        // one supplies the initial item.
        if (s.role != ".") continue;
        TRY_ASSIGN(options.initial_item, initial_item(s, base_uri, keep));
      }
    }
    // Works on a copy, since the environment can serve other tests. Its parameters come first and
    // the test's own follow; a name given in both appears twice.
    std::vector<ParamDecl> params = test.environment ? test.environment->params : std::vector<ParamDecl>();
    params.insert(params.end(), test.params.begin(), test.params.end());
    TRY_ASSIGN(options.parameters, evaluate_params(params, base_uri));
    TRY_ASSIGN(options.initial_parameters, evaluate_params(test.initial_params, base_uri));
    // A named template is used when the test gives one. With no template, source item or mode
    // there is nothing to apply templates to, so xsl:initial-template is the entry point.
    // Otherwise the option stays unset.
    if (test.initial_template) {
      if (test.initial_template->lexical.empty()) {
        options.initial_template = xml::name_pool().name(xml::kXsltNs, "initial-template");
      } else {
        TRY_ASSIGN(options.initial_template, resolve_qname(*test.initial_template));
      }
    } else if (!options.initial_item && !test.initial_mode) {
      options.initial_template = xml::name_pool().name(xml::kXsltNs, "initial-template");
    }
    if (test.initial_mode) {
      const std::string& m = test.initial_mode->lexical;
      // The two keywords must be caught before resolve_qname, which would take them as plain names
      // in no namespace. For #default the option is left untouched.
      if (m == "#unnamed") {
        options.initial_mode = 0;
      } else if (m != "#default") {
        TRY_ASSIGN(options.initial_mode, resolve_qname(*test.initial_mode));
      }
    }
    options.on_message = [&run](const xml::DocumentPtr& message) { run.messages.push_back(message); };
    // Secondary results land beside the test set, in memory only.
    run.base_output_uri = suite::resolve_uri("output/", base_uri);
    options.base_output_uri = run.base_output_uri;
    options.on_result_document = [&run](const std::string& uri, const xml::DocumentPtr& doc) {
      run.result_documents[uri] = doc;
    };
    xml::DocumentPtr source;
    // An item exposes only a plain document pointer, so the owning one is found by comparing
    // addresses in keep. Source stays null when there is no initial item or it is not a node.
    if (options.initial_item && options.initial_item->is_node()) {
      for (const xml::DocumentPtr& d : keep) {
        if (d.get() == options.initial_item->node().document()) source = d;
      }
    }
    // Storing the document in run keeps the tree owned beyond the lambda, while the checker works
    // on its root.
    TRY_ASSIGN(run.result, sheet.transform(source, options));
    return xpath::Sequence(xpath::Item(run.result->root()));
  }();
  return Checker(run.outcome, run, base_uri).check(test.result);
}

}  // namespace xslt30
