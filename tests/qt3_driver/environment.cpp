/*
 * Builds environments from their declarations and evaluates expressions in them.
 * Environment::build sets namespaces and base URI, then documents, parameters and collections, in
 * that order because later steps may use earlier ones. evaluate compiles against a static context
 * that turns variable names into indexes into a Bindings, then runs with a TestDynamicContext that
 * reads the values back by those indexes. That context also passes document and collection
 * requests to the Environment, which loads files through the shared DocumentCache.
 */
#include "environment.h"

#include "xml/loader.h"
#include "xml/name_pool.h"
#include "xpath/sequence_type.h"

namespace qt3 {

// The index was chosen at compile time by Environment::static_context, so it has meaning only for
// the Bindings used there; evaluate installs that same object before running.
common::Result<xpath::Sequence> TestDynamicContext::global_variable(uint32_t index) {
  if (!bindings_ || index >= bindings_->size()) return common::make_error("XPST0008", "unbound variable");
  return bindings_->value(index);
}

common::Result<xml::DocumentPtr> TestDynamicContext::load_document(const std::string& absolute_uri) {
  return env_.document(absolute_uri);
}

common::Result<xpath::Sequence> TestDynamicContext::collection(const std::string& absolute_uri) {
  return env_.collection(absolute_uri);
}

// Failures are remembered as well as documents, so a malformed file is parsed once and gives the
// same error on each later request.
common::Result<xml::DocumentPtr> DocumentCache::load(const std::string& path) {
  if (auto it = documents_.find(path); it != documents_.end()) return it->second;
  if (auto it = failures_.find(path); it != failures_.end()) return it->second;
  auto doc = xml::load_file(path);
  if (!doc.ok()) {
    failures_.emplace(path, doc.error());
    return doc.error();
  }
  documents_.emplace(path, doc.value());
  return doc.value();
}

// Rebinding a name overwrites its slot and a new name goes at the end, so indexes already handed
// out keep their meaning. With x at 0 and y at 1, binding x again moves neither, and a new name
// gets 2.
void Bindings::bind(xml::NameId name, xpath::Sequence value) {
  if (auto i = find(name)) {
    values_[*i] = std::move(value);
    return;
  }
  names_.push_back(name);
  values_.push_back(std::move(value));
}

std::optional<uint32_t> Bindings::find(xml::NameId name) const {
  for (uint32_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

common::Result<std::unique_ptr<Environment>> Environment::build(const EnvironmentDecl* decl,
                                                                const std::string& test_set_path,
                                                                DocumentCache& cache) {
  std::unique_ptr<Environment> env(new Environment(cache));
  env->namespaces_ = {
      {"xml", std::string(xml::kXmlNs)},
      {"xs", std::string(xml::kXsNs)},
      {"xsi", std::string(xml::kXsiNs)},
      {"fn", std::string(xml::kFnNs)},
      {"local", "http://www.w3.org/2005/xquery-local-functions"},
      {"err", std::string(xml::kErrNs)},
  };
  env->base_uri_ = xml::file_uri_for_path(test_set_path);
  // Without a declaration the environment still has the predeclared prefixes and the test set's
  // base URI.
  if (!decl) return env;

  for (const auto& [prefix, uri] : decl->namespaces) {
    if (prefix.empty()) env->default_element_namespace_ = uri;
    else env->namespaces_[prefix] = uri;
  }
  if (decl->static_base_uri) env->base_uri_ = *decl->static_base_uri;

  for (const SourceDecl& source : decl->sources) {
    // Documents reached only through fn:doc are parsed on first use, so that a malformed
    // one gives the error there, where the test expects it.
    if (source.role.empty()) {
      if (!source.uri.empty()) env->paths_by_uri_[source.uri] = source.path;
      continue;
    }
    // A document with a role is loaded now, and a load error fails the whole build. It keeps the
    // loader's error code, unlike document(), which reports FODC0002.
    auto doc = cache.load(source.path);
    if (!doc.ok()) {
      return common::make_error(doc.error().code, "environment " + decl->name + ": " + doc.error().message);
    }
    // Registered under its file URI as well as any declared one, so that fn:doc finds this same
    // document by either.
    env->documents_by_uri_[xml::file_uri_for_path(source.path)] = doc.value();
    if (!source.uri.empty()) env->documents_by_uri_[source.uri] = doc.value();
    if (source.role == ".") {
      env->context_item_ = xpath::Item(doc.value()->root());
    } else if (source.role.size() > 1 && source.role[0] == '$') {
      TRY_ASSIGN(xml::NameId name, env->variable_name(source.role.substr(1)));
      env->bindings_.bind(name, xpath::Sequence(xpath::Item(doc.value()->root())));
    }
  }
  // Parameters are bound in order, so a select can use the source variables and earlier parameters
  // but not later ones. Collection queries come last and see them all.
  for (const ParamDecl& param : decl->params) TRY(env->bind_param(param));
  for (const CollectionDecl& collection : decl->collections) TRY(env->add_collection(collection));
  return env;
}

// The items are the documents in declared order, followed by the query results. The collection is
// stored only once complete, so a failed load or query fails the build, and a query cannot read
// the collection it is helping to fill.
common::Status Environment::add_collection(const CollectionDecl& collection) {
  xpath::Sequence items;
  for (const std::string& path : collection.paths) {
    TRY_ASSIGN(xml::DocumentPtr doc, cache_.load(path));
    items.push_back(xpath::Item(doc->root()));
  }
  for (const std::string& query : collection.queries) {
    TestDynamicContext dynamic(*this);
    TRY_ASSIGN(xpath::Sequence part, evaluate(query, bindings_, false, dynamic));
    items.append(part);
  }
  collections_[collection.uri] = std::move(items);
  return common::Status::success();
}

common::Result<xpath::Sequence> Environment::collection(const std::string& absolute_uri) const {
  if (auto it = collections_.find(absolute_uri); it != collections_.end()) return it->second;
  return common::make_error("FODC0002", "no collection " + absolute_uri);
}

common::Status Environment::bind_param(const ParamDecl& param) {
  TRY_ASSIGN(xml::NameId name, variable_name(param.name));
  TestDynamicContext dynamic(*this);
  // Evaluated without a focus, so a select does not see the environment's context item, even
  // though it may already be set.
  TRY_ASSIGN(xpath::Sequence value, evaluate(param.select, bindings_, false, dynamic));
  if (!param.as.empty()) {
    TRY_ASSIGN(xpath::SequenceType type, xpath::parse_sequence_type(param.as, static_context(bindings_)));
    TRY_ASSIGN(value, xpath::convert_to_type(std::move(value), type));
  }
  bindings_.bind(name, std::move(value));
  return common::Status::success();
}

common::Result<xml::NameId> Environment::variable_name(const std::string& lexical) const {
  size_t colon = lexical.find(':');
  // An unprefixed variable is in no namespace; the default element namespace does not apply to it.
  // For "p:x" the colon is at index 1, giving prefix "p" and local name "x".
  if (colon == std::string::npos) return xml::name_pool().name("", lexical);
  auto uri = resolve_prefix(std::string_view(lexical).substr(0, colon));
  if (!uri) return common::make_error("XPST0081", "undeclared prefix in " + lexical);
  return xml::name_pool().name(*uri, std::string_view(lexical).substr(colon + 1));
}

// The empty prefix is always answered, with "" when no default was declared; nullopt is kept for
// undeclared prefixes.
std::optional<std::string> Environment::resolve_prefix(std::string_view prefix) const {
  if (prefix.empty()) return default_element_namespace_;
  auto it = namespaces_.find(prefix);
  if (it == namespaces_.end()) return std::nullopt;
  return it->second;
}

xpath::StaticContext Environment::static_context(const Bindings& bindings) const {
  xpath::StaticContext ctx;
  // The callbacks refer to this environment and to the caller's bindings without copying them, so
  // both must outlive the context.
  ctx.resolve_prefix = [this](std::string_view prefix) { return resolve_prefix(prefix); };
  ctx.default_element_namespace = default_element_namespace_;
  ctx.base_uri = base_uri_;
  ctx.resolve_variable = [&bindings](xml::NameId name) -> std::optional<xpath::VariableRef> {
    auto index = bindings.find(name);
    if (!index) return std::nullopt;
    return xpath::VariableRef{xpath::VariableRef::Kind::Global, *index};
  };
  return ctx;
}

common::Result<xpath::Sequence> Environment::evaluate(const std::string& text, const Bindings& bindings,
                                                      bool with_focus, TestDynamicContext& dynamic) const {
  uint32_t slots = 0;
  xpath::StaticContext statics = static_context(bindings);
  statics.next_free_slot = &slots;
  TRY_ASSIGN(xpath::Expression expr, xpath::Expression::compile(text, statics));

  dynamic.use_bindings(&bindings);
  // compile reaches slots through next_free_slot, so the frame can be sized only after it has run;
  // created earlier, it would have no slots.
  std::vector<xpath::Sequence> frame(slots);
  xpath::EvalContext eval;
  eval.dynamic = &dynamic;
  eval.frame = &frame;
  if (with_focus && context_item_) {
    eval.focus.item = context_item_;
    eval.focus.position = 1;
    eval.focus.size = 1;
  }
  return expr.evaluate(eval);
}

// Preloaded documents come first, then a path declared for this URI, and last the URI itself read
// as a file URI. An empty path means that none of these applies.
common::Result<xml::DocumentPtr> Environment::document(const std::string& absolute_uri) const {
  if (auto it = documents_by_uri_.find(absolute_uri); it != documents_by_uri_.end()) return it->second;
  auto known = paths_by_uri_.find(absolute_uri);
  std::string path = known != paths_by_uri_.end() ? known->second : xml::path_for_file_uri(absolute_uri);
  if (path.empty()) return common::make_error("FODC0002", "no document at " + absolute_uri);
  auto doc = cache_.load(path);
  if (!doc.ok()) return common::make_error("FODC0002", doc.error().message);
  return doc;
}

}  // namespace qt3
