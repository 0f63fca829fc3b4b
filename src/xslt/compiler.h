// Stylesheet compilation: modules (import/include), declarations, then sequence
// constructors of templates, functions, variables, keys and attribute sets.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xslt/avt.h"
#include "xslt/compiled.h"
#include "xslt/instructions.h"

namespace xslt {

common::Result<std::shared_ptr<CompiledStylesheet>> compile_stylesheet(const xml::DocumentPtr& document);

// Properties a stylesheet element inherits from its ancestors.
struct ElementInfo {
  NamespaceScopePtr namespaces;
  std::string xpath_default_namespace;
  // The static base URI, shared with the parent's info unless xml:base or a new module
  // changes it (an info is copied for every element); base_uri() reads it.
  std::shared_ptr<const std::string> shared_base_uri;
  const std::string& base_uri() const {
    static const std::string kNone;
    return shared_base_uri ? *shared_base_uri : kNone;
  }
  bool backwards = false;  // version 1.0: XPath 1.0 compatibility
  bool forwards = false;   // version above 2.0: unknown instructions may fall back
  bool future = false;     // version above 3.0: attributes this processor does not know are allowed
  bool preserve_space = false;
  bool expand_text = false;  // text value templates in text nodes of sequence constructors
  // Shared with the parent element's info until an element adds to them (copying an
  // info per element must stay cheap); null for none.
  using UriList = std::shared_ptr<const std::vector<std::string>>;
  UriList excluded_uris;   // namespaces not copied from literal elements
  UriList extension_uris;  // extension instruction namespaces
  // Not inherited: the use-when condition of the element the info was made for, found
  // in the same pass over its attributes as the settings above.
  std::optional<std::string_view> use_when;

  static bool lists(const UriList& list, std::string_view uri) {
    return list && std::find(list->begin(), list->end(), uri) != list->end();
  }
};

// Local variables of one template, function or global: names in scope and frame slots.
struct BodyScope {
  uint32_t next_slot = 0;
  std::vector<std::pair<xml::NameId, uint32_t>> locals;
  bool globals_only = false;  // patterns of template rules and keys
};

struct Declaration {
  xml::Node element;
  ElementInfo info;
  int precedence = 0;
  int low_precedence = 0;
  uint32_t order = 0;
};

class Compiler;

// Whether the element has children that are instructions (not sort keys, parameters or
// fallbacks).
bool has_content(const xml::Node& element);
// Children that belong to their parent instruction rather than to its body.
bool is_instruction_part(const xml::Node& child);

// One instruction element being compiled: the element, its static context and the
// variable scope of the body, with the attribute readers every instruction uses. Errors
// name the element.
struct InstructionSite {
  Compiler& compiler;
  const xml::Node& element;
  const ElementInfo& info;
  BodyScope& scope;

  common::Result<std::string_view> need(const char* name) const;  // XTSE0010 when absent
  common::Result<xpath::Expression> expr(std::string_view text) const;
  common::Result<xpath::Pattern> pattern(std::string_view text) const;
  // Compiled into `into`: an Avt passed back through a Result is moved twice more.
  common::Status avt(std::string_view text, Avt& into) const;
  common::Status opt_expr(const char* name, std::optional<xpath::Expression>& into) const;
  common::Status opt_avt(const char* name, std::optional<Avt>& into) const;
  common::Status opt_avt(const char* name, std::unique_ptr<Avt>& into) const;
  common::Result<SequenceConstructor> body() const;
  // A select attribute or content, not both (XTSE0010).
  common::Status select_or_body(std::optional<xpath::Expression>& select, SequenceConstructor& content) const;
};

// Compiles one XSLT instruction; found by the element's expanded name.
using InstructionBuilder = common::Result<InstructionPtr> (*)(InstructionSite& site);
InstructionBuilder find_instruction_builder(xml::NameId name);

class Compiler {
 public:
  explicit Compiler(CompiledStylesheet& out) : out_(out) {}
  void note_result_document() { out_.writes_result_documents = true; }
  common::Status run(const xml::DocumentPtr& document);

  // Expressions and names, in the static context of an element.
  xpath::StaticContext static_context(const ElementInfo& info, BodyScope* scope) const;
  common::Result<xpath::Expression> expression(std::string_view text, const ElementInfo& info, BodyScope* scope);
  common::Result<xpath::Pattern> pattern(std::string_view text, const ElementInfo& info, BodyScope* scope);
  common::Status avt(std::string_view text, const ElementInfo& info, BodyScope* scope, Avt& into);
  common::Result<xml::NameId> qname(std::string_view lexical, const ElementInfo& info, bool use_default_ns) const;
  common::Result<xpath::SequenceType> sequence_type(std::string_view text, const ElementInfo& info);
  ElementInfo info_for(const xml::Node& element, const ElementInfo& parent) const;
  // The same without a copy for the usual element, which changes nothing (no settings,
  // namespace declarations or xml: attributes, under a parent element whose info has no
  // use-when): the parent's info itself; otherwise `storage`, filled in.
  const ElementInfo& info_for(const xml::Node& element, const ElementInfo& parent, ElementInfo& storage) const;

  // Attributes of stylesheet elements (no namespace); XSLT-namespace ones for literal
  // result elements.
  static std::optional<std::string_view> attr(const xml::Node& element, std::string_view local);
  static std::optional<std::string_view> xsl_attr(const xml::Node& element, std::string_view local);
  static bool is_xsl(const xml::Node& node, std::string_view local);
  // Is the node named in the XSLT namespace? By interned namespace, not by text.
  static bool in_xslt_namespace(const xml::Node& node) { return xml::name_pool().ns_of(node.name()) == xslt_ns(); }
  static xml::StrId xslt_ns() {
    static const xml::StrId id = xml::name_pool().intern(xml::kXsltNs);
    return id;
  }
  static common::Error error(const xml::Node& element, std::string code, std::string message);

  // Sequence constructors and instructions (instruction_compiler.cpp).
  common::Result<SequenceConstructor> sequence_constructor(const xml::Node& parent, const ElementInfo& info,
                                                           BodyScope& scope, bool allow_params = false);
  common::Result<InstructionPtr> instruction(const xml::Node& element, const ElementInfo& info, BodyScope& scope);
  common::Result<ValueSource> value_source(const xml::Node& element, const ElementInfo& info, BodyScope& scope);
  common::Result<std::vector<TemplateParam>> params(const xml::Node& parent, const ElementInfo& info,
                                                    BodyScope& scope, bool function_params);
  common::Result<std::vector<WithParam>> with_params(const xml::Node& parent, const ElementInfo& info, BodyScope& scope);
  common::Result<std::vector<SortKey>> sort_keys(const xml::Node& parent, const ElementInfo& info, BodyScope& scope);
  common::Result<UseAttributeSets> use_attribute_sets(std::optional<std::string_view> names, const xml::Node& element,
                                                      const ElementInfo& info);
  Mode* mode(xml::NameId name);
  // An XSLT element this processor does not know (or not in the element's XSLT
  // version): its fallbacks, or XTSE0010.
  common::Result<InstructionPtr> unknown_instruction(InstructionSite& site);
  // The named template that wins by import precedence; null if none.
  const Template* named_template(xml::NameId name) const;
  // A call whose parameters are checked against its target once all templates are compiled.
  void add_call_site(const CallTemplateInstr* call, const xml::Node& element) { call_sites_.emplace_back(call, element); }

  // [xsl:]use-when: whether the element is left out of the stylesheet; info is the
  // element's own, from info_for.
  common::Result<bool> excluded_by_use_when(const xml::Node& element, const ElementInfo& info);

  // The declaration being read or compiled when compilation stopped (empty if none): it
  // locates a static error that carries no nearer location.
  const xml::Node& declaration_in_progress() const { return declaration_in_progress_; }

  // Namespace aliasing of literal result names.
  std::pair<xml::StrId, xml::StrId> alias(xml::StrId prefix, xml::StrId uri) const;
  // The in-scope bindings of a namespace scope with later declarations of a prefix
  // winning, as interned (prefix, uri) pairs: literal result elements share few scopes.
  const std::vector<std::pair<xml::StrId, xml::StrId>>& effective_namespaces(const NamespaceScopePtr& scope);

 private:
  common::Status load_module(const xml::Node& root, const ElementInfo& info, std::vector<std::string>& stack);
  common::Status expand_module(const xml::Node& root, const ElementInfo& info, std::vector<Declaration>& own,
                               std::vector<std::pair<xml::Node, ElementInfo>>& imports,
                               std::vector<std::string>& stack);
  common::Result<xml::Node> load_stylesheet_module(const std::string& href, const xml::Node& from);
  common::Status read_declarations();
  common::Status compile_bodies();
  common::Status compile_template(const Declaration& d, Template& t);
  common::Status compile_function(const Declaration& d, StylesheetFunction& f);
  void build_modes();
  common::Result<InstructionPtr> literal_result_element(InstructionSite& site);
  common::Result<InstructionPtr> extension_instruction(InstructionSite& site);

  CompiledStylesheet& out_;
  xml::Node declaration_in_progress_;
  // What the prefix resolver of a static context reads, shared by runs of elements in
  // one scope: every compiled expression keeps a copy of the resolver, and a closure that
  // holds one pointer is far smaller than one holding the scope and a string.
  struct PrefixBindings {
    NamespaceScopePtr namespaces;
    std::string default_namespace;
  };
  mutable std::shared_ptr<const PrefixBindings> last_bindings_;
  std::unordered_map<const NamespaceScope*,
                     std::pair<NamespaceScopePtr, std::vector<std::pair<xml::StrId, xml::StrId>>>>
      effective_namespaces_;  // the pointer keeps each cached scope alive, so keys stay unique
  // Compiled expressions by text, for texts that can be shared (see expression()), with
  // the parts of the static context they were compiled in.
  struct SharedExpression {
    NamespaceScopePtr namespaces;  // held, so that no other scope takes its address
    std::string xpath_default_namespace;
    std::shared_ptr<const std::string> base_uri;  // the elements' own, not a copy per expression
    bool backwards = false;
    xpath::Expression expression;
  };
  std::unordered_map<std::string, std::vector<SharedExpression>> shared_expressions_;
  std::vector<Declaration> decls_;
  int precedence_counter_ = 0;
  std::string input_type_annotations_;  // "strip" or "preserve" once a module says so
  std::unordered_map<std::string, std::pair<xml::StrId, xml::StrId>> aliases_;  // uri -> result prefix, uri
  uint32_t alias_generation_ = 0;  // raised whenever aliases_ changes
  // The namespace nodes literal result elements copy, by namespace scope, exclusions and
  // aliases: the same for every element that shares them.
  struct ResultNamespaces {
    NamespaceScopePtr namespaces;  // held, so that no other scope takes its address
    ElementInfo::UriList excluded;
    uint32_t alias_generation = 0;
    std::shared_ptr<const std::vector<std::pair<xml::StrId, xml::StrId>>> nodes;
  };
  std::unordered_map<const NamespaceScope*, std::vector<ResultNamespaces>> result_namespaces_;
  const std::shared_ptr<const std::vector<std::pair<xml::StrId, xml::StrId>>>& result_namespaces(
      const ElementInfo& info);
  std::vector<std::pair<const Declaration*, Template*>> template_decls_;
  std::vector<std::pair<const Declaration*, StylesheetFunction*>> function_decls_;
  std::vector<const Declaration*> global_decls_;  // by global index
  std::vector<std::pair<const Declaration*, AttributeSet*>> attribute_set_decls_;
  std::vector<std::pair<const Declaration*, KeyDefinition*>> key_decls_;
  std::vector<std::pair<Template*, std::vector<xml::NameId>>> template_modes_;  // kAllModes = #all
  std::unordered_map<xml::NameId, int> named_template_precedence_;
  std::vector<std::pair<const CallTemplateInstr*, xml::Node>> call_sites_;  // checked once all are compiled
  common::Status check_call_sites() const;
};

inline constexpr xml::NameId kAllModes = UINT32_MAX;

}  // namespace xslt
