// The instructions of a sequence constructor, one class each. The compiler builds them;
// execute() runs them against an ExecContext, writing to an Output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xslt/avt.h"
#include "xslt/compiled.h"
#include "xslt/transformer.h"

namespace xslt {

struct WithParam {
  xml::NameId name = 0;
  bool tunnel = false;
  ValueSource value;
};

struct SortKey {
  std::optional<xpath::Expression> select;  // absent: the body, or "."
  SequenceConstructor body;
  std::optional<Avt> order, data_type, case_order, lang, collation;
  bool first_item_only = false;  // 1.0 mode
};

// Evaluates with-param values in the caller's context.
common::Result<std::vector<ParamValue>> evaluate_params(ExecContext& ctx, const std::vector<WithParam>& params);
// Sorts the items by the keys (each key evaluated with the item as focus).
common::Status sort_sequence(ExecContext& ctx, const std::vector<SortKey>& keys, xpath::Sequence& items);
// The order of n items sorted by the keys; focus_on(i) sets the focus (and group) the
// keys of item i are evaluated with.
common::Result<std::vector<size_t>> sort_order(ExecContext& ctx, const std::vector<SortKey>& keys, size_t n,
                                               const std::function<void(size_t)>& focus_on);
// Runs a sequence constructor into a new sequence of items.
common::Result<xpath::Sequence> run_to_sequence(ExecContext& ctx, const SequenceConstructor& body);
// Runs a sequence constructor and returns the string value of its result (simple content).
common::Result<std::string> run_to_string(ExecContext& ctx, const SequenceConstructor& body,
                                          std::string_view separator);
// The string value of a select attribute or a body: the content of attribute, comment,
// text, PI and namespace nodes. Without a separator attribute, items are joined by a
// space, except in a body of xsl:value-of or xsl:attribute (body_separator "").
common::Result<std::string> simple_value(ExecContext& ctx, const std::optional<xpath::Expression>& select,
                                         const SequenceConstructor& body,
                                         const Avt* separator, bool first_item_only,
                                         std::string_view body_separator = "");

struct LiteralText : Instruction {
  std::string text;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

// A text node of a sequence constructor under expand-text="yes".
struct TextValueTemplate : Instruction {
  Avt value;
  explicit TextValueTemplate(Avt v) : value(std::move(v)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

// The rarely given separator and namespace attributes sit behind pointers: xsl:value-of
// and xsl:attribute are the commonest instructions, thousands to a stylesheet.
struct ValueOf : Instruction {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::unique_ptr<Avt> separator;
  bool first_item_only = false;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct SequenceInstr : Instruction {
  xpath::Expression select;
  explicit SequenceInstr(xpath::Expression e) : select(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct CopyOf : Instruction {
  xpath::Expression select;
  bool copy_namespaces = true;
  explicit CopyOf(xpath::Expression e) : select(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct UseAttributeSets {
  std::vector<xml::NameId> names;
  std::vector<const AttributeSet*> sets;  // resolved after all declarations are read
  common::Status apply(ExecContext& ctx, Output& out) const;
};

struct Copy : Instruction {
  UseAttributeSets attribute_sets;
  SequenceConstructor body;
  bool copy_namespaces = true;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct LiteralAttribute {
  xml::NameId name = 0;
  xml::StrId prefix = 0;
  Avt value;
};

struct LiteralResultElement : Instruction {
  xml::NameId name = 0;
  xml::StrId prefix = 0;
  // The namespace nodes copied, never null: one list shared by the elements of a scope.
  std::shared_ptr<const std::vector<std::pair<xml::StrId, xml::StrId>>> namespaces;
  std::vector<LiteralAttribute> attributes;
  UseAttributeSets attribute_sets;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

// Resolves a computed element/attribute name: a lexical QName from an AVT, with an
// optional namespace AVT, against the instruction's namespaces (whose default one names
// unprefixed elements).
struct ComputedName {
  Avt name;
  std::unique_ptr<Avt> ns;
  NamespaceScopePtr scope;
  bool is_attribute = false;
  common::Result<std::pair<xml::NameId, xml::StrId>> evaluate(ExecContext& ctx) const;
};

struct ElementInstr : Instruction {
  ComputedName name;
  UseAttributeSets attribute_sets;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct AttributeInstr : Instruction {
  ComputedName name;
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::unique_ptr<Avt> separator;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct NamespaceInstr : Instruction {
  Avt name;
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct CommentInstr : Instruction {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ProcessingInstructionInstr : Instruction {
  Avt name;
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct DocumentInstr : Instruction {
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct IfInstr : Instruction {
  xpath::Expression test;
  SequenceConstructor body;
  explicit IfInstr(xpath::Expression e) : test(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ChooseInstr : Instruction {
  std::vector<std::pair<xpath::Expression, SequenceConstructor>> whens;
  SequenceConstructor otherwise;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ForEachInstr : Instruction {
  xpath::Expression select;
  std::vector<SortKey> sorts;
  SequenceConstructor body;
  explicit ForEachInstr(xpath::Expression e) : select(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ForEachGroupInstr : Instruction {
  enum class Kind { By, Adjacent, StartingWith, EndingWith } kind = Kind::By;
  xpath::Expression select;
  std::optional<xpath::Expression> key;    // group-by / group-adjacent
  std::optional<xpath::Pattern> pattern;   // starting-with / ending-with
  std::vector<SortKey> sorts;
  SequenceConstructor body;
  bool xpath1_compatible = false;
  explicit ForEachGroupInstr(xpath::Expression e) : select(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct LocalVariable : Instruction {
  uint32_t slot = 0;
  ValueSource value;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ApplyTemplatesInstr : Instruction {
  // Selects that only read the context node's attributes and children ("node()", "*",
  // "@*|node()", "@*|*"): the nodes are taken off the tree without evaluating.
  enum class TreeSelect : uint8_t { None, Children, Elements, AttributesAndChildren, AttributesAndElements };
  static TreeSelect tree_select_of(std::string_view text);

  xpath::Expression select;
  TreeSelect tree_select = TreeSelect::None;
  const Mode* mode = nullptr;  // null with use_current_mode
  bool use_current_mode = false;
  bool atomic_items = false;  // XSLT 3.0: atomic values are applied to rules too
  std::vector<SortKey> sorts;
  std::vector<WithParam> params;
  explicit ApplyTemplatesInstr(xpath::Expression e) : select(std::move(e)), tree_select(tree_select_of(select.text())) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
  const Mode* mode_in(const ExecContext& ctx) const;
  // What a tree select gives for the context node (tree_select not None); room is made
  // for `expected` nodes.
  xpath::Sequence tree_nodes(const xml::Node& node, size_t expected = 0) const;
};

struct CallTemplateInstr : Instruction {
  const Template* target = nullptr;
  std::vector<WithParam> params;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct ApplyNextInstr : Instruction {  // apply-imports / next-match
  bool imports_only = false;
  std::vector<WithParam> params;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct MessageInstr : Instruction {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::optional<Avt> terminate;
  std::optional<Avt> error_code;  // the code of the error when it terminates (EQName or QName)
  NamespaceScopePtr namespaces;   // for a prefixed error code
  common::Status execute(ExecContext& ctx, Output& out) const override;
  common::Result<std::string> error_code_of(std::string_view lexical) const;
};

// xsl:try / xsl:catch: the body's result, or that of the first catch whose error tests
// the body's dynamic error passes, with the err: variables bound.
struct CatchClause {
  struct Test {
    std::optional<std::string> ns;     // nullopt: any namespace
    std::optional<std::string> local;  // nullopt: any local name
  };
  std::vector<Test> tests;  // empty: every error
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  uint32_t code_slot = 0, description_slot = 0, value_slot = 0, module_slot = 0, line_slot = 0, column_slot = 0;
  bool catches(std::string_view ns, std::string_view local) const;
};

struct TryInstr : Instruction {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::vector<CatchClause> catches;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct NumberInstr : Instruction {
  enum class Level { Single, Multiple, Any } level = Level::Single;
  std::optional<xpath::Expression> value;
  std::optional<xpath::Expression> select;
  std::optional<xpath::Pattern> count;
  std::optional<xpath::Pattern> from;
  Avt format = Avt::constant("1");
  std::optional<Avt> lang, letter_value, ordinal, grouping_separator, grouping_size;
  bool xpath1_compatible = false;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct AnalyzeStringInstr : Instruction {
  xpath::Expression select;
  Avt regex = Avt::constant("");
  std::optional<Avt> flags;
  SequenceConstructor matching;
  SequenceConstructor non_matching;
  explicit AnalyzeStringInstr(xpath::Expression e) : select(std::move(e)) {}
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

struct PerformSortInstr : Instruction {
  std::optional<xpath::Expression> select;
  SequenceConstructor body;
  std::vector<SortKey> sorts;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

// A secondary result document, handed to the transformation's receiver of them (without
// one, XTDE1480 as before); without href, the content goes to the principal result.
struct ResultDocumentInstr : Instruction {
  std::optional<Avt> href;
  SequenceConstructor body;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

// An instruction that fails when reached: unknown instructions in
// forwards-compatible mode without a fallback.
struct FailInstr : Instruction {
  std::string code;
  std::string message;
  common::Status execute(ExecContext& ctx, Output& out) const override;
};

}  // namespace xslt
