// The run-time state of one transformation and the context instructions execute in.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xml/tree_builder.h"
#include "xpath/context.h"
#include "xpath/expression.h"
#include "xslt/compiled.h"
#include "xslt/stylesheet.h"

namespace xslt {

class Transformer;
class Output;

using TunnelParams = std::shared_ptr<const std::map<xml::NameId, xpath::Sequence>>;

struct ParamValue {
  xml::NameId name = 0;
  bool tunnel = false;
  xpath::Sequence value;
};

struct GroupState {
  xpath::Sequence group;
  std::optional<xpath::AtomicValue> key;
};

struct RegexMatchState {
  std::vector<std::string> groups;  // 0 = whole match
};

// The dynamic context of an instruction: the focus and local frame (inside eval), the
// template rule and mode in force, tunnel parameters, the current group and regex match.
class ExecContext {
 public:
  ExecContext(Transformer& transformer, std::vector<xpath::Sequence>* frame);

  common::Result<xpath::Sequence> evaluate(const xpath::Expression& e);
  common::Result<bool> evaluate_boolean(const xpath::Expression& e);
  common::Result<std::string> evaluate_string(const xpath::Expression& e, std::string_view separator);
  void set_focus(xpath::Item item, uint64_t position, uint64_t size) {
    eval.focus.item = std::move(item);
    eval.focus.position = position;
    eval.focus.size = size;
  }
  const xpath::Item* context_item() const { return eval.focus.item ? &*eval.focus.item : nullptr; }

  Transformer& tx;
  xpath::EvalContext eval;
  const Template* current_template = nullptr;  // the rule in force (apply-imports, next-match)
  uint32_t current_rule_index = 0;
  const Mode* current_mode = nullptr;
  TunnelParams tunnel;
  const GroupState* group = nullptr;
  const RegexMatchState* regex = nullptr;
};

struct KeyIndex {
  std::unordered_map<std::string, std::vector<xml::Node>> entries;
};

class Transformer final : public xpath::DynamicContext {
 public:
  Transformer(const CompiledStylesheet& stylesheet, const TransformLimits& limits);
  ~Transformer() override;

  common::Result<xml::DocumentPtr> run(const xml::DocumentPtr& source, const TransformOptions& options = {});
  // Hands a message's content to the receiver the transformation was given, if any.
  common::Status emit_message(const xpath::Sequence& content);
  // Hands a secondary result document to the receiver: XTDE1480 without one, XTDE1490
  // for a second document at the same URI.
  common::Status emit_result_document(const std::string& href, std::shared_ptr<xml::Document> document);
  // Result trees being written (the principal one and secondary ones), as opposed to
  // temporary trees and sequences, where xsl:result-document is an error (XTDE1480).
  bool is_final_output(const Output& out) const;
  // The principal result for xsl:result-document without href: XTDE1490 when it has
  // content already or was claimed before.
  common::Result<Output*> claim_principal_output();
  void push_final_output(Output& out) { final_outputs_.push_back(&out); }
  void pop_final_output() { final_outputs_.pop_back(); }

  common::Result<xpath::Sequence> global_variable(uint32_t index) override;
  common::Result<xml::DocumentPtr> load_document(const std::string& absolute_uri) override;

  // Applies template rules of the mode to each node of the sequence.
  common::Status apply_templates(ExecContext& caller, const xpath::Sequence& nodes, const Mode* mode,
                                 const std::vector<ParamValue>& params, Output& out);
  // The same for one item at `position` of `size`, for callers that have no sequence.
  common::Status apply_to_item(ExecContext& caller, const xpath::Item& item, uint64_t position, uint64_t size,
                               const Mode* mode, const std::vector<ParamValue>& params, Output& out);
  // Finds the next rule for the caller's node after its current rule (next-match) or
  // among the imported rules (apply-imports) and runs it, or the built-in rule.
  common::Status apply_next(ExecContext& caller, bool imports_only,
                            const std::vector<ParamValue>& params, Output& out);
  common::Status call_template(ExecContext& caller, const Template& tmpl,
                               const std::vector<ParamValue>& params, Output& out);
  common::Result<xpath::Sequence> call_function(const StylesheetFunction& function,
                                                std::vector<xpath::Sequence>& args,
                                                xpath::EvalContext& caller);
  common::Status apply_attribute_set(ExecContext& caller, const AttributeSet& set, Output& out);

  // Evaluates a variable or parameter's value: select, temporary tree or typed sequence.
  common::Result<xpath::Sequence> evaluate_value(ExecContext& ctx, const ValueSource& value,
                                                 const char* type_error_code);

  common::Result<const KeyIndex*> key_index(xml::NameId key, const xml::Node& root);

  // True where apply-templates may hand a long run of nodes to apply_templates() for
  // splitting (see TransformOptions::threads): not inside a split, nor on its threads.
  // Nor while a global variable is evaluated: the threads would wait for it.
  bool may_split() const { return max_threads_ > 1 && !splitting_ && evaluating_globals_ == 0; }
  // The same for the children and attributes of `node`, by the size of its subtree.
  bool may_split_below(const xml::Node& node) const {
    return may_split() && node.subtree_end() - node.index() >= split_min_nodes_;
  }

  // Applying the rules of a mode to a long run of nodes on several threads (see
  // TransformOptions::threads), started with try_start_split() and ended with either
  // finish_split() or drop_split(); in between this transformer splits nothing else.
  struct SplitJob;
  struct SplitJobDeleter {
    void operator()(SplitJob* job) const;
  };
  using SplitJobPtr = std::unique_ptr<SplitJob, SplitJobDeleter>;
  // Null when a split of these nodes is not worth it.
  SplitJobPtr try_start_split(ExecContext& caller, xpath::Sequence nodes, const Mode* mode,
                              std::vector<ParamValue> params);
  // Replays the chunks' results into `out` in their order as they complete: the first
  // error ends it, as it would have ended applying the nodes one by one.
  common::Status finish_split(ExecContext& caller, SplitJobPtr job, Output& out);
  // Stops the threads; of what they made only the trees they built are kept.
  void drop_split(SplitJobPtr job);

  const CompiledStylesheet& stylesheet() const { return sheet_; }
  const TransformLimits& limits() const { return limits_; }
  ExecContext* active = nullptr;  // the context of the expression being evaluated
  xml::DocumentPtr source;
  uint32_t depth = 0;

 private:
  common::Status invoke_rule(ExecContext& caller, const Template& tmpl, uint32_t rule_index,
                             const Mode* mode, const xpath::Item& node, uint64_t position,
                             uint64_t size, const std::vector<ParamValue>& params, Output& out);
  common::Status built_in_rule(ExecContext& caller, const Mode* mode, const xpath::Item& item,
                               const std::vector<ParamValue>& params, Output& out);
  // The built-in rule of a mode declared with another on-no-match than text-only-copy.
  common::Status on_no_match(ExecContext& ctx, const Mode* mode, const xml::Node& node,
                             const std::vector<ParamValue>& params, Output& out);
  common::Result<int64_t> find_rule_for_atomic(ExecContext& caller, const Mode& mode, const xpath::Item& item,
                                               int64_t after, int min_precedence, int max_precedence);
  common::Status bind_params(ExecContext& callee, ExecContext& caller,
                             const std::vector<TemplateParam>& declared,
                             const std::vector<ParamValue>& params);
  // Index into mode->rules of the best rule matching the item with index above
  // after (or any when after < 0), within the precedence range; -1 if none.
  common::Result<int64_t> find_rule(ExecContext& caller, const Mode& mode, const xpath::Item& item,
                                    int64_t after, int min_precedence, int max_precedence);

  common::Status start(ExecContext& ctx, const TransformOptions& options, Output& out);

  // Splitting a run of nodes into chunks applied on threads of their own (split_apply.cpp).
  struct SplitChunk;
  struct SplitRun;
  struct SplitWorker;
  // A transformer for one part: it shares the stylesheet, the source and the options,
  // and starts from the state of `parent` (globals, documents, keys, the run's instant).
  Transformer(const Transformer& parent, const TransformOptions& options);
  struct SplitPlan {
    std::vector<size_t> bounds;  // the first index of each chunk, the run's size last
    std::vector<uint32_t> order;  // the chunks in the order the threads take them
    std::vector<bool> eager;      // taken first, and not held back by the replay
  };
  // Empty when no split is worth it.
  std::optional<SplitPlan> plan_split(const xpath::Sequence& nodes) const;
  SplitJobPtr start_split(ExecContext& caller, xpath::Sequence nodes, SplitPlan plan, const Mode* mode,
                          std::vector<ParamValue> params);
  static void* run_split_worker(void* worker);
  static uint32_t split_threads_for(const TransformOptions& options);
  uint32_t max_threads_ = 1;  // 1: no splitting in this run
  class SplitCrew;
  struct SplitCrewDeleter {
    void operator()(SplitCrew* crew) const;
  };
  std::unique_ptr<SplitCrew, SplitCrewDeleter> crew_;  // made at the first split
  uint32_t split_min_nodes_ = 0;
  bool splitting_ = false;

  // The rules of a mode that can match an element or attribute of one kind and name
  // (prefix included) under a parent of one kind and name, best first, each marked when
  // these names alone make it match.
  struct Candidate {
    uint32_t rule;
    bool always;
  };
  struct DispatchKey {
    const Mode* mode;
    uint32_t name;
    uint32_t prefix;
    uint32_t parent_name;
    uint8_t kind;
    uint8_t parent_kind;  // 0xFF: no parent
    bool operator==(const DispatchKey& o) const {
      return mode == o.mode && name == o.name && prefix == o.prefix && parent_name == o.parent_name &&
             kind == o.kind && parent_kind == o.parent_kind;
    }
  };
  struct DispatchKeyHash {
    size_t operator()(const DispatchKey& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.mode) * 0x9E3779B97F4A7C15ull;
      h ^= ((static_cast<uint64_t>(k.name) << 32 | k.prefix) + k.kind) * 0xC2B2AE3D27D4EB4Full;
      h ^= ((static_cast<uint64_t>(k.parent_name) << 8 | k.parent_kind) + (h << 6) + (h >> 2)) * 0x165667B19E3779F9ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  const std::vector<Candidate>& candidates(ExecContext& caller, const Mode& mode, const xml::Node& node);
  std::unordered_map<DispatchKey, std::vector<Candidate>, DispatchKeyHash> dispatch_;

  const CompiledStylesheet& sheet_;
  TransformLimits limits_;
  const TransformOptions* options_ = nullptr;  // while running
  const xml::Document* input_ = nullptr;       // the source as given
  std::set<std::string> result_uris_;          // secondary results written so far
  std::vector<Output*> final_outputs_;         // the principal result first
  xml::TreeBuilder* principal_builder_ = nullptr;
  bool principal_claimed_ = false;
  // Once claimed, the principal result is built here, so that content written to the
  // implicit one besides it shows as an error at the end.
  std::unique_ptr<xml::TreeBuilder> claimed_builder_;
  std::unique_ptr<Output> claimed_output_;
  enum class GlobalState : uint8_t { Pending, Evaluating, Done };
  // Shared with the threads of a split, so that a global holds the same nodes on all.
  struct GlobalValues {
    explicit GlobalValues(size_t count) : state(count), values(count) {}
    std::recursive_mutex mutex;  // held while evaluating, when threads share the values
    std::vector<std::atomic<GlobalState>> state;
    std::vector<xpath::Sequence> values;
  };
  common::Result<xpath::Sequence> evaluate_global(uint32_t index);
  std::shared_ptr<GlobalValues> globals_;
  uint32_t evaluating_globals_ = 0;  // nesting of global_variable() on this transformer
  // Shared: the transformers of split parts start with the indexes built so far.
  std::map<std::pair<xml::NameId, const xml::Document*>, std::shared_ptr<const KeyIndex>> keys_;
  std::set<std::pair<xml::NameId, const xml::Document*>> keys_being_built_;
  // The documents doc() and document() read, by URI: shared with the threads of a split,
  // so that a URI gives the same nodes on all of them.
  struct DocumentCache {
    std::mutex mutex;  // while a common::ConcurrentUse scope is open
    std::unordered_map<std::string, xml::DocumentPtr> by_uri;
  };
  std::shared_ptr<DocumentCache> documents_ = std::make_shared<DocumentCache>();
};

// The transformer behind an evaluation context (host functions reach it this way).
Transformer* transformer_of(const xpath::EvalContext& eval);

}  // namespace xslt
