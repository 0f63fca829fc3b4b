// A test environment made ready for evaluation: its documents loaded, its variables
// bound, its namespaces and base URI in a static context. Built once per process and
// shared by every test that names it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog.h"
#include "common/result.h"
#include "xml/document.h"
#include "xpath/context.h"
#include "xpath/expression.h"
#include "xpath/item.h"

namespace qt3 {

// Parsed documents by path, so that a file shared by many environments is read once.
class DocumentCache {
 public:
  common::Result<xml::DocumentPtr> load(const std::string& path);

 private:
  std::unordered_map<std::string, xml::DocumentPtr> documents_;
  std::unordered_map<std::string, common::Error> failures_;
};

// Variables visible to an expression: the environment's, plus $result for assertions.
class Bindings {
 public:
  void bind(xml::NameId name, xpath::Sequence value);
  std::optional<uint32_t> find(xml::NameId name) const;
  const xpath::Sequence& value(uint32_t index) const { return values_[index]; }
  uint32_t size() const { return static_cast<uint32_t>(values_.size()); }

 private:
  std::vector<xml::NameId> names_;
  std::vector<xpath::Sequence> values_;
};

class Environment;

// The dynamic context of one test, shared by its expression and its assertions so that
// current-dateTime() means the same instant in both. It serves the environment's
// documents and collections, and the variables of whichever evaluation is running.
class TestDynamicContext : public xpath::DynamicContext {
 public:
  explicit TestDynamicContext(const Environment& env) : env_(env) {}
  void use_bindings(const Bindings* bindings) { bindings_ = bindings; }

  common::Result<xpath::Sequence> global_variable(uint32_t index) override;
  common::Result<xml::DocumentPtr> load_document(const std::string& absolute_uri) override;
  common::Result<xpath::Sequence> collection(const std::string& absolute_uri) override;

 private:
  const Environment& env_;
  const Bindings* bindings_ = nullptr;
};

class Environment {
 public:
  // decl may be null (no context item, nothing bound). The test set's file gives the
  // default base URI.
  static common::Result<std::unique_ptr<Environment>> build(const EnvironmentDecl* decl,
                                                           const std::string& test_set_path,
                                                           DocumentCache& cache);

  const Bindings& bindings() const { return bindings_; }
  // Compiles and evaluates an expression with these bindings; with_focus supplies the
  // environment's context item (if it has one).
  common::Result<xpath::Sequence> evaluate(const std::string& text, const Bindings& bindings, bool with_focus,
                                           TestDynamicContext& dynamic) const;
  common::Result<xml::DocumentPtr> document(const std::string& absolute_uri) const;
  // "" names the default collection.
  common::Result<xpath::Sequence> collection(const std::string& absolute_uri) const;

 private:
  explicit Environment(DocumentCache& cache) : cache_(cache) {}
  std::optional<std::string> resolve_prefix(std::string_view prefix) const;
  xpath::StaticContext static_context(const Bindings& bindings) const;
  common::Result<xml::NameId> variable_name(const std::string& lexical) const;
  common::Status bind_param(const ParamDecl& param);
  common::Status add_collection(const CollectionDecl& collection);

  DocumentCache& cache_;
  std::map<std::string, std::string, std::less<>> namespaces_;
  std::string default_element_namespace_;
  std::string base_uri_;
  std::unordered_map<std::string, xml::DocumentPtr> documents_by_uri_;
  std::unordered_map<std::string, std::string> paths_by_uri_;  // loaded on first use
  std::unordered_map<std::string, xpath::Sequence> collections_;
  std::optional<xpath::Item> context_item_;
  Bindings bindings_;
};

}  // namespace qt3
