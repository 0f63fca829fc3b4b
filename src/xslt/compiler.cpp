// The compiler's shared pieces: inherited element properties, static contexts for
// expressions, patterns and attribute value templates, names, use-when, and the run.
#include "xslt/compiler.h"

#include "xslt/uri_resolution.h"

#include <algorithm>

#include "xpath/functions/name_chars.h"
#include "xslt/attribute_check.h"
#include "xslt/lexical.h"
#include "xslt/xslt_functions.h"

namespace xslt {

using common::Status;
using xml::Node;
using xml::NodeKind;

// Turns a stylesheet document into a CompiledStylesheet, from the namespace lookups at the bottom
// up to the run that drives the whole job. The settings an element inherits travel down the tree
// as an ElementInfo, each element deriving its own from its parent's. static_context joins such an
// ElementInfo with the variables in scope, and expressions, patterns, attribute value templates
// and sequence types are all compiled against the result. The run either loads a full stylesheet
// module and passes through declarations, bodies and call sites in that order, or wraps a single
// literal result element in one template; both ways end by building the modes. Failures come back
// as error values, and the first one ends the run.
const std::string* NamespaceScope::find(std::string_view prefix) const {
  // Scanned from the end because inner declarations are appended after outer ones: with p bound to
  // "a" and then to "b", the first hit is "b".
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->first == prefix) {
      // A prefix bound to the empty URI counts as undeclared, and the search stops here so that an
      // outer binding does not show through. The empty prefix is different: an empty URI is a
      // valid answer for it and means no namespace.
      if (it->second.empty() && !prefix.empty()) return nullptr;
      return &it->second;
    }
  }
  // Statics, because the caller gets a pointer that has to stay valid after the return.
  static const std::string kXml(xml::kXmlNs);
  static const std::string kNone;
  if (prefix == "xml") return &kXml;
  // The empty prefix therefore never yields null, which qname relies on when it dereferences the
  // result.
  if (prefix.empty()) return &kNone;
  return nullptr;
}

std::optional<std::string> NamespaceScope::lookup(std::string_view prefix) const {
  const std::string* uri = find(prefix);
  if (!uri) return std::nullopt;
  return *uri;
}

std::optional<xml::StrId> NamespaceScope::namespace_id(std::string_view prefix) const {
  // A linear search, as a scope sees only a few prefixes. The ids are kept from the first answer
  // on, so adding a binding after a lookup could leave a stale id here.
  for (const auto& [known, id] : ids_)
    if (known == prefix) return id;
  const std::string* uri = find(prefix);
  // An undeclared prefix is not remembered; asking again repeats the search.
  if (!uri) return std::nullopt;
  xml::StrId id = xml::name_pool().intern(*uri);
  // The key must outlive the call: a binding's own prefix, or the literal "xml".
  std::string_view key = prefix == "xml" ? std::string_view("xml") : std::string_view();
  // Finds the stored copy of the prefix, since the argument may point into expression text that is
  // soon gone. The empty prefix leaves the key empty and so is resolved anew each time.
  for (auto it = bindings.rbegin(); key.empty() && it != bindings.rend(); ++it)
    if (it->first == prefix) key = it->first;
  if (!key.empty()) ids_.emplace_back(key, id);
  return id;
}

// True as soon as one rule strips, whatever preserving rules stand beside it; false with no rules
// or with preserving rules alone. It tells whether stripping can occur at all, not whether a given
// element is affected.
bool CompiledStylesheet::strips_source_whitespace() const {
  for (const SpaceRule& r : space_rules) {
    if (r.strip) return true;
  }
  return false;
}

// ---------------------------------------------------------------- helpers

namespace {
// Namespaces compared as interned ids: these run for every attribute of every element.
xml::StrId xslt_ns_id() {
  static const xml::StrId id = xml::name_pool().intern(xml::kXsltNs);
  return id;
}

// Absent and empty attributes differ: the first gives nullopt, the second an empty view. Callers
// test for presence, so the two must not be merged.
std::optional<std::string_view> attr_in(const Node& element, xml::StrId ns, std::string_view local) {
  const xml::NamePool& pool = xml::name_pool();
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node a = element.attribute_at(i);
    xml::NameId name = a.name();
    if (pool.ns_of(name) == ns && pool.local_name(name) == local) return a.value();
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> Compiler::attr(const Node& element, std::string_view local) {
  // Namespace id 0 is no namespace, so a prefixed attribute with the same local name is not found.
  return attr_in(element, 0, local);
}

std::optional<std::string_view> Compiler::xsl_attr(const Node& element, std::string_view local) {
  return attr_in(element, xslt_ns_id(), local);
}

bool Compiler::is_xsl(const Node& node, std::string_view local) {
  if (!node.is(NodeKind::Element)) return false;
  const xml::NamePool& pool = xml::name_pool();
  xml::NameId name = node.name();
  return pool.ns_of(name) == xslt_ns_id() && pool.local_name(name) == local;
}

// Appends the element's name as written to the message and takes module and line from the element,
// so callers pass only the bare reason.
common::Error Compiler::error(const Node& element, std::string code, std::string message) {
  common::Error e = common::make_error(std::move(code), message + " (in <" + element.qualified_name() + ">)");
  e.location = SourceOrigin::of(element).location();
  return e;
}

namespace {
// The names info_for looks for, interned once.
struct SettingIds {
  // The initializer below fills these by position and they all have one type, so a field added or
  // moved here must be added or moved there too; a swap would still compile.
  xml::StrId xml_ns, version, default_namespace, expand_text, exclude, extension, use_when, space, base;
};
const SettingIds& setting_ids() {
  static const SettingIds ids = [] {
    xml::NamePool& p = xml::name_pool();
    return SettingIds{p.intern(xml::kXmlNs),         p.intern("version"),
                      p.intern("xpath-default-namespace"), p.intern("expand-text"),
                      p.intern("exclude-result-prefixes"), p.intern("extension-element-prefixes"),
                      p.intern("use-when"),          p.intern("space"),
                      p.intern("base")};
  }();
  return ids;
}
}  // namespace

// Avoids copying an ElementInfo for the many elements that change nothing. The result refers
// either to parent or to storage, so both must outlive its use, and storage is written only in the
// second case.
const ElementInfo& Compiler::info_for(const Node& element, const ElementInfo& parent, ElementInfo& storage) const {
  // A parent with a use-when cannot be handed on, because the condition belongs to that element
  // alone and would be applied again to its child. Missing namespaces or an empty base URI mean
  // there is nothing complete to share yet.
  bool changes = !parent.namespaces || parent.use_when || parent.base_uri().empty();
  if (!changes) {
    uint32_t count = 0;
    element.declared_namespaces(&count);
    xml::Node up = element.parent();
    // A module's root has no element above it and needs its own base URI, so it never shares.
    changes = count > 0 || !up || !up.is(NodeKind::Element);
  }
  if (!changes) {
    const xml::NamePool& pool = xml::name_pool();
    const SettingIds& ids = setting_ids();
    const xml::StrId settings_ns = pool.ns_of(element.name()) == xslt_ns_id() ? 0 : xslt_ns_id();
    for (uint32_t i = 0; i < element.attribute_count() && !changes; ++i) {
      xml::NameId name = element.attribute_at(i).name();
      xml::StrId ns = pool.ns_of(name);
      xml::StrId local = pool.local_of(name);
      // Must cover every attribute the full info_for reads, or a setting would be silently
      // ignored. All xml: attributes count as a change, which takes in xml:space and xml:base; a
      // needless hit such as xml:lang costs only a copy.
      changes = ns == ids.xml_ns ||
                (ns == settings_ns && (local == ids.version || local == ids.default_namespace ||
                                       local == ids.expand_text || local == ids.exclude ||
                                       local == ids.extension || local == ids.use_when));
    }
  }
  if (!changes) return parent;
  storage = info_for(element, parent);
  return storage;
}

ElementInfo Compiler::info_for(const Node& element, const ElementInfo& parent) const {
  // Starting from a copy is what makes settings inherit: whatever the element does not mention
  // keeps the parent's value. Lists, namespaces and the base URI are shared pointers and are
  // replaced below, never altered in place.
  ElementInfo info = parent;
  // The one setting that is not inherited.
  info.use_when.reset();
  const xml::NamePool& pool = xml::name_pool();
  // The settings an element carries (unprefixed on XSLT elements, in the XSLT namespace
  // on others) and its xml: attributes, found in one pass over its attributes by
  // interned name: this runs for every element of the stylesheet.
  const SettingIds& kIds = setting_ids();
  // On an XSLT element the setting is plain version; on a literal result element it is
  // xsl:version, and a plain version there is ordinary output.
  const xml::StrId settings_ns = pool.ns_of(element.name()) == xslt_ns_id() ? 0 : xslt_ns_id();
  std::optional<std::string_view> version, default_namespace, expand_text, exclude, extension;
  xml::Node declared;  // xml:base
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node a = element.attribute_at(i);
    xml::NameId name = a.name();
    xml::StrId ns = pool.ns_of(name);
    xml::StrId local = pool.local_of(name);
    if (ns == settings_ns) {
      if (local == kIds.version) version = a.value();
      else if (local == kIds.default_namespace) default_namespace = a.value();
      else if (local == kIds.expand_text) expand_text = a.value();
      else if (local == kIds.exclude) exclude = a.value();
      else if (local == kIds.extension) extension = a.value();
      else if (local == kIds.use_when) info.use_when = a.value();
    } else if (ns == kIds.xml_ns) {
      // Any value other than "preserve" switches preservation off, so xml:space="default" ends
      // what an ancestor began.
      if (local == kIds.space) info.preserve_space = trim_whitespace(a.value()) == "preserve";
      else if (local == kIds.base) declared = a;
    }
  }
  // xml:base on stylesheet elements sets the static base URI of what they hold; a
  // module's root starts again from its own document's URI.
  xml::Node up = element.parent();
  bool inherits = up && up.is(NodeKind::Element) && !parent.base_uri().empty();
  if (declared) {
    info.shared_base_uri = std::make_shared<const std::string>(
        resolve_uri(inherits ? parent.base_uri() : element.base_uri(), declared.value()));
  } else if (!inherits) {
    info.shared_base_uri = std::make_shared<const std::string>(element.base_uri());
  }  // else the parent's, shared
  uint32_t count = 0;
  const xml::NamespaceBinding* decls = element.declared_namespaces(&count);
  // Without new declarations the parent's scope stays shared. That also lets expressions be
  // shared, since they compare scopes by pointer.
  if (count > 0 || !info.namespaces) {
    auto scope = std::make_shared<NamespaceScope>();
    if (!info.namespaces) {
      // At the start of a chain there is no parent scope to extend, so everything in scope at the
      // element is taken, including what its ancestors declare.
      for (const xml::NamespaceBinding& b : element.in_scope_namespaces()) {
        scope->bindings.emplace_back(std::string(pool.str(b.prefix)), std::string(pool.str(b.uri)));
      }
    } else {
      scope->bindings.reserve(parent.namespaces->bindings.size() + count);
      // Outer bindings first, then the element's own, because lookups search from the end.
      scope->bindings = parent.namespaces->bindings;
      for (uint32_t i = 0; i < count; ++i) {
        scope->bindings.emplace_back(std::string(pool.str(decls[i].prefix)), std::string(pool.str(decls[i].uri)));
      }
    }
    info.namespaces = std::move(scope);
  }
  if (auto v = version) {
    std::optional<xpath::Decimal> d = xpath::Decimal::parse_decimal(trim_whitespace(*v));
    if (d) {
      // Version 1.0 sets only backwards, 2.0 sets none of the three, 3.0 sets only forwards, and
      // 3.1 sets forwards and future. A version that is not a decimal leaves the inherited flags
      // alone.
      info.backwards = *d < xpath::Decimal(2);
      info.forwards = xpath::Decimal(2) < *d;
      info.future = xpath::Decimal(3) < *d;
    }
  }
  if (auto v = default_namespace) info.xpath_default_namespace = std::string(*v);
  if (auto v = expand_text) {
    std::string_view t = trim_whitespace(*v);
    info.expand_text = t == "yes" || t == "true" || t == "1";
  }
  // Reads info.namespaces, so it may run only after the scope is set above; prefixes declared on
  // this same element are then known.
  auto add_prefixes = [&](std::string_view list, ElementInfo::UriList& shared) {
    // Extends a fresh copy, as the old list may still be in use by the parent and its other
    // children.
    auto into = shared ? std::make_shared<std::vector<std::string>>(*shared) : std::make_shared<std::vector<std::string>>();
    for (std::string_view p : whitespace_tokens(list)) {
      if (p == "#all") {
        for (const auto& b : info.namespaces->bindings) into->push_back(b.second);
      } else {
        std::optional<std::string> uri = info.namespaces->lookup(p == "#default" ? "" : p);
        if (uri) into->push_back(*uri);
      }
    }
    shared = std::move(into);
  };
  if (auto v = exclude) add_prefixes(*v, info.excluded_uris);
  if (auto v = extension) {
    add_prefixes(*v, info.extension_uris);
    // Extension namespaces are excluded from the result as well, without being named in
    // exclude-result-prefixes.
    add_prefixes(*v, info.excluded_uris);
  }
  return info;
}

// The context holds raw pointers to the scope's slot counter and locals, the global index and the
// function library, so it is for immediate compiling and must not be stored. A null scope leaves
// only global variables visible and gives no counter for frame slots.
xpath::StaticContext Compiler::static_context(const ElementInfo& info, BodyScope* scope) const {
  xpath::StaticContext sc;
  // Neighbouring expressions mostly share scope and default namespace, so the last pair is kept
  // and reused. The closure owns a reference to it, which keeps the bindings alive when a later
  // call replaces the member.
  if (!last_bindings_ || last_bindings_->namespaces != info.namespaces ||
      last_bindings_->default_namespace != info.xpath_default_namespace)
    last_bindings_ = std::make_shared<const PrefixBindings>(PrefixBindings{info.namespaces, info.xpath_default_namespace});
  sc.resolve_prefix = [bindings = last_bindings_](std::string_view prefix) -> std::optional<std::string> {
    // An unprefixed name takes xpath-default-namespace, not the stylesheet's own xmlns default.
    if (prefix.empty()) return bindings->default_namespace;
    return bindings->namespaces->lookup(prefix);
  };
  sc.namespace_ids = info.namespaces.get();
  sc.default_element_namespace = info.xpath_default_namespace;
  sc.base_uri = info.base_uri();
  sc.xpath1_compatible = info.backwards;
  sc.host_functions = out_.host_functions.get();
  // Names are resolved while the expression is parsed, before the scope changes again,
  // so the scope is read in place (and the closure stays small enough not to allocate).
  const BodyScope* locals = scope && !scope->globals_only ? scope : nullptr;
  const auto* globals = &out_.global_index;
  sc.resolve_variable = [locals, globals](xml::NameId name) -> std::optional<xpath::VariableRef> {
    if (locals) {
      // Searched from the end so that the latest declaration shadows earlier ones, and locals
      // shadow globals.
      for (auto it = locals->locals.rbegin(); it != locals->locals.rend(); ++it) {
        if (it->first == name) return xpath::VariableRef{xpath::VariableRef::Kind::Local, it->second};
      }
    }
    auto g = globals->find(name);
    // The index is consulted while the expression compiles, so a global must be entered there
    // before any expression naming it.
    if (g != globals->end()) return xpath::VariableRef{xpath::VariableRef::Kind::Global, g->second};
    return std::nullopt;
  };
  sc.next_free_slot = scope ? &scope->next_slot : nullptr;
  return sc;
}

// Schematron output repeats a few expressions (select=".", "@*|*") at every rule. An
// expression with no variable reference neither reads the body scope nor takes frame
// slots from it, so one compiled in the same namespaces, default namespace, base URI
// and compatibility mode is the same compiled expression, shared. Failures are never
// shared: each occurrence reports its own error.
common::Result<xpath::Expression> Compiler::expression(std::string_view text, const ElementInfo& info,
                                                       BodyScope* scope) {
  // A plain text test: a dollar sign inside a string literal also lands here, which costs only the
  // sharing. Expressions such as "for $x in ..." bind variables and need slots from their own
  // scope, so they must not be shared.
  if (text.find('$') != std::string_view::npos) return xpath::Expression::compile(text, static_context(info, scope));
  std::vector<SharedExpression>& same_text = shared_expressions_[std::string(text)];
  for (const SharedExpression& s : same_text) {
    // Everything the compiled form takes from the context must be compared here; a new field in
    // static_context that affects compiling needs a test in this condition. Base URIs are compared
    // by pointer first and by text only when the pointers differ.
    if (s.namespaces == info.namespaces && s.backwards == info.backwards &&
        s.xpath_default_namespace == info.xpath_default_namespace &&
        (s.base_uri == info.shared_base_uri || (s.base_uri ? *s.base_uri : std::string()) == info.base_uri())) {
      return s.expression;
    }
  }
  TRY_ASSIGN(xpath::Expression compiled, xpath::Expression::compile(text, static_context(info, scope)));
  same_text.push_back({info.namespaces, info.xpath_default_namespace, info.shared_base_uri, info.backwards, compiled});
  return compiled;
}

common::Result<xpath::Pattern> Compiler::pattern(std::string_view text, const ElementInfo& info, BodyScope* scope) {
  return xpath::Pattern::compile(text, static_context(info, scope));
}

common::Status Compiler::avt(std::string_view text, const ElementInfo& info, BodyScope* scope, Avt& into) {
  // Two scans for single characters, not find_first_of, which tests each character
  // against the set one call at a time.
  if (text.find('{') == std::string_view::npos && text.find('}') == std::string_view::npos) {
    into.set_constant(text);
    return Status::success();
  }
  TRY_ASSIGN(into, Avt::compile(text, static_context(info, scope)));
  return Status::success();
}

common::Result<xpath::SequenceType> Compiler::sequence_type(std::string_view text, const ElementInfo& info) {
  // No body scope, as a type refers to no variables.
  return xpath::parse_sequence_type(trim_whitespace(text), static_context(info, nullptr));
}

// Gives XTSE0020 for a malformed name and XTSE0280 for an undeclared prefix. An unprefixed name is
// in no namespace unless use_default_ns asks for the stylesheet's default one.
common::Result<xml::NameId> Compiler::qname(std::string_view lexical, const ElementInfo& info,
                                            bool use_default_ns) const {
  lexical = trim_whitespace(lexical);
  if (lexical.size() > 2 && lexical[0] == 'Q' && lexical[1] == '{') {
    // An EQName: Q{uri}local.
    size_t close = lexical.find('}');
    std::string_view local = close == std::string_view::npos ? std::string_view() : lexical.substr(close + 1);
    // A missing closing brace leaves local empty and is refused here, before close is used in the
    // arithmetic below.
    if (local.empty() || !xpath::functions::is_ncname(local)) {
      return common::make_error("XTSE0020", "invalid EQName '" + std::string(lexical) + "'");
    }
    // For Q{u}a the brace is at 3, so the URI is the one character from 2 and the local name is
    // "a". Q{}a gives an empty URI.
    return xml::name_pool().name(lexical.substr(2, close - 2), local);
  }
  size_t colon = lexical.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : lexical.substr(0, colon);
  std::string_view local = colon == std::string_view::npos ? lexical : lexical.substr(colon + 1);
  // Refuses "p:" for its empty local part, ":a" for its empty prefix, and "a:b:c" because the
  // split at the first colon leaves "b:c".
  if (local.empty() || (colon != std::string_view::npos && prefix.empty()) ||
      local.find(':') != std::string_view::npos) {
    return common::make_error("XTSE0020", "invalid QName '" + std::string(lexical) + "'");
  }
  xml::NamePool& pool = xml::name_pool();
  xml::StrId ns = 0;
  if (!prefix.empty()) {
    std::optional<xml::StrId> id = info.namespaces->namespace_id(prefix);
    if (!id) return common::make_error("XTSE0280", "undeclared prefix '" + std::string(prefix) + "'");
    ns = *id;
  } else if (use_default_ns) {
    ns = pool.intern(*info.namespaces->find(""));
  }
  return pool.name(ns, pool.intern(local));
}

std::pair<xml::StrId, xml::StrId> Compiler::alias(xml::StrId prefix, xml::StrId uri) const {
  // Returns before building a string key, as most stylesheets declare no aliases.
  if (aliases_.empty()) return {prefix, uri};
  auto it = aliases_.find(std::string(xml::name_pool().str(uri)));
  if (it == aliases_.end()) return {prefix, uri};
  return it->second;
}

// Creates the mode on first mention, so asking for a name also registers it. The vector owns each
// mode through a pointer, so the returned address holds while more are added.
Mode* Compiler::mode(xml::NameId name) {
  auto it = out_.modes_by_name.find(name);
  if (it != out_.modes_by_name.end()) return it->second;
  out_.modes.push_back(std::make_unique<Mode>());
  Mode* m = out_.modes.back().get();
  m->name = name;
  out_.modes_by_name[name] = m;
  return m;
}

// The answer is true when the element must be dropped, the reverse of what the condition yields.
// No condition keeps the element.
common::Result<bool> Compiler::excluded_by_use_when(const Node& e, const ElementInfo& info) {
  const std::optional<std::string_view>& condition = info.use_when;  // info is e's own
  if (!condition) return false;
  // Evaluated while compiling: no variables, no focus, no stylesheet functions.
  xpath::StaticContext sc = static_context(info, nullptr);
  // Even without a body scope the static context would find global variables, so the resolver is
  // replaced by one that knows none.
  sc.resolve_variable = [](xml::NameId) -> std::optional<xpath::VariableRef> { return std::nullopt; };
  common::Result<xpath::Expression> x = xpath::Expression::compile(*condition, sc);
  if (!x) return error(e, x.error().code, x.error().message);
  xpath::DynamicContext dynamic;
  xpath::EvalContext eval;
  eval.dynamic = &dynamic;
  common::Result<bool> keep = x->evaluate_boolean(eval);
  if (!keep) return error(e, keep.error().code, "use-when: " + keep.error().message);
  return !*keep;
}

// Checks both directions for every recorded call: arguments the template does not declare, then
// required parameters the call leaves out. It runs after the bodies are compiled.
common::Status Compiler::check_call_sites() const {
  for (const auto& [call, element] : call_sites_) {
    for (const WithParam& w : call->params) {
      // Tunnel parameters pass through templates that do not declare them, so an unmatched one is
      // no error.
      if (w.tunnel) continue;
      bool declared = std::any_of(call->target->params.begin(), call->target->params.end(),
                                  [&](const TemplateParam& p) { return !p.tunnel && p.name == w.name; });
      if (!declared) {
        return error(element, "XTSE0680", "the template declares no parameter $" +
                                              std::string(xml::name_pool().local_name(w.name)));
      }
    }
    for (const TemplateParam& p : call->target->params) {
      if (!p.required || p.tunnel) continue;
      bool supplied = std::any_of(call->params.begin(), call->params.end(),
                                  [&](const WithParam& w) { return !w.tunnel && w.name == p.name; });
      if (!supplied) {
        return error(element, "XTSE0690", "required parameter $" +
                                              std::string(xml::name_pool().local_name(p.name)) + " not supplied");
      }
    }
  }
  return Status::success();
}

common::Status Compiler::run(const xml::DocumentPtr& document) {
  out_.principal = document;
  out_.base_uri = document->base_uri();
  out_.host_functions = std::make_unique<xpath::FunctionLibrary>();
  register_xslt_functions(*out_.host_functions);
  Node root;
  for (Node c = document->root().first_child(); c; c = c.next_sibling()) {
    // Comments and processing instructions around the document element are passed over.
    if (c.is(NodeKind::Element)) root = c;
  }
  if (!root) return common::make_error("XTSE0150", "the stylesheet document has no element");
  ElementInfo info = info_for(root, ElementInfo{});
  std::vector<std::string> stack{root.base_uri()};
  if (is_xsl(root, "stylesheet") || is_xsl(root, "transform")) {
    if (!attr(root, "version")) return error(root, "XTSE0010", "the stylesheet needs a version attribute");
    // Above version 3 an attribute unknown here may be legitimate, so the check is left out.
    if (!info.future) TRY(check_xslt_attributes(root));
    // The order matters: declarations can be read only from loaded modules, and bodies need the
    // names those declarations introduce, such as global variables.
    TRY(load_module(root, info, stack));
    TRY(read_declarations());
    TRY(compile_bodies());
    TRY(check_call_sites());
  } else {
    // A literal result element as the whole stylesheet: one template for the root.
    if (!xsl_attr(root, "version")) return error(root, "XTSE0150", "not a stylesheet: no xsl:version");
    auto t = std::make_unique<Template>();
    t->precedence = 1;
    // The pattern gets its own scope so that it draws no slots from the body's frame.
    BodyScope pattern_scope;
    TRY_ASSIGN(xpath::Pattern p, pattern("/", info, &pattern_scope));
    t->match = std::move(p);
    BodyScope scope;
    TRY_ASSIGN(InstructionPtr inst, instruction(root, info, scope));
    inst->origin = SourceOrigin::of(root);
    t->body.instructions.push_back(std::move(inst));
    // Read only after the instruction is compiled, since compiling is what advances next_slot.
    t->frame_size = scope.next_slot;
    // Mode 0 is the default mode. The raw pointer must be taken before the move below empties t;
    // the template itself stays where it is on the heap.
    template_modes_.emplace_back(t.get(), std::vector<xml::NameId>{0});
    out_.templates.push_back(std::move(t));
  }
  build_modes();
  return Status::success();
}

// The compiler fills the sheet by reference, and on failure the half-built sheet is dropped with
// its last pointer. A null document is an error, not a precondition.
common::Result<std::shared_ptr<CompiledStylesheet>> compile_stylesheet(const xml::DocumentPtr& document) {
  if (!document) return common::make_error("XTSE0150", "no stylesheet document");
  auto sheet = std::make_shared<CompiledStylesheet>();
  Compiler compiler(*sheet);
  if (Status compiled = compiler.run(document); !compiled) {
    const xml::Node& where = compiler.declaration_in_progress();
    // With a declaration in progress the error is given that element's place; otherwise it is
    // returned as it came.
    return where ? common::locate(std::move(compiled).error(), SourceOrigin::of(where).location())
                 : std::move(compiled).error();
  }
  return sheet;
}

}  // namespace xslt
