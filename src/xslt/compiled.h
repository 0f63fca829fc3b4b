// The compiled form of a stylesheet: instruction trees, template rules per mode,
// global variables, keys, stylesheet functions and the other declarations. Built once by
// the compiler, read-only while transforming.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xpath/decimal.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"
#include "xpath/pattern.h"
#include "xpath/sequence_type.h"
#include "xslt/format_number.h"

namespace xslt {

class ExecContext;
class Output;

// Where a compiled construct was written: the module and line of its stylesheet element
// (the module trees live as long as the compiled stylesheet). Made into a full location
// only for an error.
struct SourceOrigin {
  const xml::Document* module = nullptr;
  uint32_t line = 0;  // 0: the tree keeps no lines
  static SourceOrigin of(const xml::Node& element) { return {element.document(), element.line()}; }
  common::SourceLocation location() const {
    return module ? common::SourceLocation{module->document_uri(), line, 0} : common::SourceLocation{};
  }
};

class Instruction {
 public:
  virtual ~Instruction() = default;
  virtual common::Status execute(ExecContext& ctx, Output& out) const = 0;
  SourceOrigin origin;  // set by the compiler for every instruction it builds
};
using InstructionPtr = std::unique_ptr<Instruction>;

struct ApplyTemplatesInstr;

struct SequenceConstructor {
  std::vector<InstructionPtr> instructions;
  // The last instruction, when it applies templates to the children or attributes of the
  // context node (no sorting, no parameters) and no instruction before it binds a
  // variable: on a large subtree, threads may then apply the rules to those nodes while
  // the instructions before it run here.
  const ApplyTemplatesInstr* last_apply = nullptr;
  common::Status execute(ExecContext& ctx, Output& out) const;
  bool empty() const { return instructions.empty(); }
  // Sets last_apply, for the body of a template (where the rules of a large subtree's
  // nodes are applied); once the instructions are all there.
  void find_last_apply();

 private:
  std::optional<common::Status> execute_beside_last_apply(ExecContext& ctx, Output& out) const;
};

// The in-scope namespaces of a stylesheet element, shared between elements that declare
// nothing new.
struct NamespaceScope final : xpath::NamespaceIds {
  std::vector<std::pair<std::string, std::string>> bindings;  // prefix, uri; later wins
  std::optional<std::string> lookup(std::string_view prefix) const;
  // The binding of a prefix, null when undeclared ("xml" and "" as in lookup).
  const std::string* find(std::string_view prefix) const;
  // Expressions of one scope name the same few prefixes again and again: each is
  // resolved and interned once. Only the compiler asks, on one thread, while the
  // bindings stand still.
  std::optional<xml::StrId> namespace_id(std::string_view prefix) const override;

 private:
  mutable std::vector<std::pair<std::string_view, xml::StrId>> ids_;
};
using NamespaceScopePtr = std::shared_ptr<const NamespaceScope>;

// How a variable, parameter or function result gets its value from its element.
struct ValueSource {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::optional<xpath::SequenceType> as;
  bool has_body = false;
  std::string base_uri;  // of a temporary tree built by the body
};

struct TemplateParam {
  xml::NameId name = 0;
  uint32_t slot = 0;
  bool required = false;
  bool tunnel = false;
  ValueSource value;
};

struct Template {
  std::optional<xpath::Pattern> match;
  xml::NameId name = 0;  // named template; 0 = none
  std::vector<TemplateParam> params;
  SequenceConstructor body;
  std::optional<xpath::SequenceType> as;
  std::optional<xpath::Decimal> priority;  // explicit priority attribute
  uint32_t frame_size = 0;
  uint32_t pattern_frame_size = 0;
  int precedence = 0;
  int module_low_precedence = 0;  // lowest precedence among the modules its module imports
  uint32_t declaration_order = 0;
};

struct TemplateRule {
  const Template* tmpl = nullptr;
  const xpath::PatternAlternative* alternative = nullptr;
  xpath::Decimal priority;
};

// What a mode does with an item no template rule matches (xsl:mode on-no-match).
enum class OnNoMatch : uint8_t { TextOnlyCopy, ShallowCopy, DeepCopy, ShallowSkip, DeepSkip, Fail };

struct Mode {
  xml::NameId name = 0;  // 0 = the default mode
  OnNoMatch on_no_match = OnNoMatch::TextOnlyCopy;
  std::vector<TemplateRule> rules;  // best first
  // Indices into rules, ascending (best first): by node kind and name, by kind alone,
  // and rules that can match any kind.
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_kind_and_name;
  std::array<std::vector<uint32_t>, 7> by_kind;
  std::vector<uint32_t> any_kind;
  // No rule can match an element, comment or processing instruction, and every text
  // node meets a rule that produces nothing: the built-in rule of an element then
  // produces nothing either, so its subtree need not be visited.
  bool silent_below_elements = false;
};

struct GlobalVariable {
  SourceOrigin origin;
  xml::NameId name = 0;
  bool is_param = false;
  bool required = false;  // a parameter that must be supplied
  ValueSource value;
  uint32_t frame_size = 0;
  int precedence = 0;
};

struct KeyDefinition {
  std::vector<xpath::Pattern> matches;
  std::vector<std::optional<xpath::Expression>> uses;
  std::vector<const SequenceConstructor*> bodies;  // used when uses[i] is empty
  std::vector<std::unique_ptr<SequenceConstructor>> owned_bodies;
  uint32_t frame_size = 0;
};

struct StylesheetFunction {
  xml::NameId name = 0;
  std::vector<TemplateParam> params;
  SequenceConstructor body;
  std::optional<xpath::SequenceType> as;
  uint32_t frame_size = 0;
};

struct AttributeSet {
  std::vector<const AttributeSet*> used_sets;
  std::vector<xml::NameId> used_set_names;
  SequenceConstructor attributes;
  uint32_t frame_size = 0;
};

struct SpaceRule {
  xml::NameId name = 0;   // 0 with ns_only false: "*"
  xml::StrId ns = 0;      // for "p:*"
  bool ns_wildcard = false;
  bool any = false;
  bool strip = false;
  int precedence = 0;
  int priority_class = 0;  // 1 = QName, 0 = p:* / *:l, -1 = *
};

class CompiledStylesheet {
 public:
  std::vector<std::unique_ptr<Template>> templates;
  std::unordered_map<xml::NameId, const Template*> named_templates;
  std::vector<std::unique_ptr<Mode>> modes;
  std::unordered_map<xml::NameId, Mode*> modes_by_name;  // 0 = default mode
  Mode* default_mode = nullptr;
  std::vector<GlobalVariable> globals;
  std::unordered_map<xml::NameId, uint32_t> global_index;
  std::unordered_map<xml::NameId, std::unique_ptr<KeyDefinition>> keys;
  std::vector<std::unique_ptr<StylesheetFunction>> functions;
  std::map<std::pair<xml::NameId, int>, StylesheetFunction*> functions_by_signature;
  std::unordered_map<xml::NameId, std::unique_ptr<AttributeSet>> attribute_sets;
  std::unordered_map<xml::NameId, DecimalFormat> decimal_formats;  // 0 = unnamed
  std::vector<SpaceRule> space_rules;
  std::unique_ptr<xpath::FunctionLibrary> host_functions;
  std::string base_uri;
  xml::DocumentPtr principal;
  std::vector<xml::DocumentPtr> modules;  // keep the stylesheet trees alive
  bool writes_result_documents = false;   // has an xsl:result-document instruction
  bool strips_source_whitespace() const;
};

}  // namespace xslt
