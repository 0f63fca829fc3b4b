/*
 * Runs one transformation over a compiled stylesheet. run checks the parameters, strips the
 * source, sets up the principal result and lets start either call a named template or apply
 * templates. From there control circles: apply_templates passes items to apply_to_item, find_rule
 * picks a rule, and invoke_rule or built_in_rule writes to the Output, with the executed
 * instructions coming back through the calls here. A call works in an ExecContext over a frame of
 * variable slots, while the transformer holds what the calls share: the active context, nesting
 * depth, global values, loaded documents and key indexes.
 */
#include "xslt/transformer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/concurrent_use.h"
#include "xml/loader.h"
#include "xml/tree_builder.h"
#include "xpath/comparison.h"
#include "xpath/stack_guard.h"
#include "xpath/values.h"
#include "xslt/instructions.h"
#include "xslt/output.h"
#include "xslt/source_stripping.h"
#include "xslt/uri_resolution.h"

namespace xslt {

using common::Status;
using xpath::Item;
using xpath::Sequence;

Transformer* transformer_of(const xpath::EvalContext& eval) {
  // Null for the contexts of use-when and other evaluations outside a run.
  return dynamic_cast<Transformer*>(eval.dynamic);
}

// ---------------------------------------------------------------- ExecContext

ExecContext::ExecContext(Transformer& transformer, std::vector<Sequence>* frame) : tx(transformer) {
  // The context only borrows the frame, so the vector has to outlive it. Callers here declare a
  // new frame before the context that uses it.
  eval.dynamic = &transformer;
  eval.frame = frame;
}

namespace {

// Makes an execution context the transformer's active one while it evaluates an expression.
class ActiveContext {
 public:
  // Evaluation nests: an expression can call a stylesheet function or read a global whose own
  // expressions run in other contexts. Keeping the previous pointer and restoring it in the
  // destructor lets the outer expression go on with its own context, after an error too.
  explicit ActiveContext(ExecContext& exec) : tx_(exec.tx), saved_(exec.tx.active) {
    tx_.active = &exec;
    exec.eval.current = nullptr;
  }
  ~ActiveContext() { tx_.active = saved_; }
  ActiveContext(const ActiveContext&) = delete;
  ActiveContext& operator=(const ActiveContext&) = delete;

 private:
  Transformer& tx_;
  ExecContext* saved_;
};

}  // namespace

// Goes through ActiveContext so that code reached by way of eval.dynamic finds this context in the
// transformer's active pointer. Calling the expression directly would leave whichever context was
// active before.
common::Result<Sequence> ExecContext::evaluate(const xpath::Expression& e) {
  ActiveContext active(*this);
  return e.evaluate(eval);
}

common::Result<bool> ExecContext::evaluate_boolean(const xpath::Expression& e) {
  ActiveContext active(*this);
  return e.evaluate_boolean(eval);
}

common::Result<std::string> ExecContext::evaluate_string(const xpath::Expression& e, std::string_view separator) {
  ActiveContext active(*this);
  return e.evaluate_string(eval, separator);
}

// ---------------------------------------------------------------- Transformer

Transformer::Transformer(const CompiledStylesheet& stylesheet, const TransformLimits& limits)
    : sheet_(stylesheet), limits_(limits) {
  work_limit = limits.work_limit;
  // One slot per global of the stylesheet, sized once. global_variable checks its index against
  // this size.
  globals_ = std::make_shared<GlobalValues>(sheet_.globals.size());
}

Transformer::~Transformer() = default;

namespace {

// The native stack margin kept free of templates (when the transformation could not get
// its own large stack, the depth limit alone may not protect it).
constexpr size_t kNativeStackReserve = 1024 * 1024;

// Counts nesting of template and function calls; the limit turns runaway recursion into
// an error (the implementation-limit code the expression engine uses too) before the
// native stack runs out.
class DepthGuard {
 public:
  // Counts before check is called, so the destructor's decrement balances even when check fails
  // and the caller returns at once.
  explicit DepthGuard(Transformer& tx) : tx_(tx) { ++tx_.depth; }
  ~DepthGuard() { --tx_.depth; }
  Status check() const {
    // The limit itself is still allowed: with a maximum of 3000, the call that raises depth to
    // 3000 passes and the one that raises it to 3001 fails. The stack test can fail earlier, when
    // frames are large or the stack is small.
    if (tx_.depth > tx_.limits().max_template_depth || xpath::stack_left_below(kNativeStackReserve)) {
      return common::make_error("XPDY0130", "template or function calls nested too deeply (recursion limit " +
                                                std::to_string(tx_.limits().max_template_depth) + ")");
    }
    return Status::success();
  }

 private:
  Transformer& tx_;
};

Sequence children_of(const xml::Node& node) {
  Sequence out;
  for (xml::Node c = node.first_child(); c; c = c.next_sibling()) out.push_back(Item(c));
  return out;
}

}  // namespace

common::Result<xml::DocumentPtr> Transformer::run(const xml::DocumentPtr& input, const TransformOptions& options) {
  options_ = &options;
  input_ = input.get();
  source = input;
  // A work limit counts the whole run's work in one place, and result documents claim
  // the principal output: neither is split.
  max_threads_ = limits_.work_limit != 0 || sheet_.writes_result_documents ? 1 : split_threads_for(options);
  split_min_nodes_ = options.split_min_nodes;
  // After this, source may be another tree than the input, with nodes of its own. That is why
  // input_ keeps the original: start needs it to recognise the original's root.
  if (source && sheet_.strips_source_whitespace()) source = strip_whitespace(*input, sheet_.space_rules);
  // Globals are evaluated on first use, so a missing required parameter would otherwise show up
  // late or not at all. Checking them all first reports it before anything is written.
  for (size_t i = 0; i < sheet_.globals.size(); ++i) {
    const GlobalVariable& g = sheet_.globals[i];
    if (!g.required) continue;
    bool supplied = false;
    for (const NamedValue& p : options.parameters) supplied |= p.name == g.name;
    if (!supplied) {
      return common::make_error("XTDE0050", "required stylesheet parameter $" +
                                                std::string(xml::name_pool().local_name(g.name)) + " has no value");
    }
  }
  xml::TreeBuilder builder;
  builder.start_document();
  TreeOutput out(builder);
  std::vector<Sequence> frame;
  ExecContext ctx(*this, &frame);
  // Outputs listed here are the ones is_final_output accepts. claim_principal_output may add a
  // second one during start.
  final_outputs_ = {&out};
  principal_builder_ = &builder;
  Status started = start(ctx, options, out);
  // The pointers to the local output, the local builder and the caller's options are dropped
  // before the status is looked at. With TRY first, a failed start would leave them dangling in
  // the transformer.
  final_outputs_.clear();
  principal_builder_ = nullptr;
  options_ = nullptr;
  TRY(started);
  // When the principal output was claimed, the result is in claimed_builder_ and the local builder
  // must have stayed empty. The claim could only check what was written before it; this catches
  // content that followed it.
  if (principal_claimed_) {
    if (builder.has_children()) return common::make_error("XTDE1490", "the principal result is written twice");
    claimed_builder_->end_document();
    return xml::DocumentPtr(claimed_builder_->finish());
  }
  builder.end_document();
  std::shared_ptr<xml::Document> result = builder.finish();
  return xml::DocumentPtr(std::move(result));
}

Status Transformer::start(ExecContext& ctx, const TransformOptions& options, Output& out) {
  std::optional<Item> initial = options.initial_item;
  // The source's document node stands for the source, whitespace stripped or not.
  bool at_source_root = initial && initial->is_node() && source && input_ &&
                        initial->node() == input_->root();
  // Only a missing initial item or the root of the input is replaced by the root of source.
  // Another item, such as an element inside the input, is used as given.
  if ((!initial || at_source_root) && source) initial = Item(source->root());
  if (initial) ctx.set_focus(*initial, 1, 1);
  ctx.current_mode = sheet_.default_mode;
  std::vector<ParamValue> params;
  for (const NamedValue& p : options.initial_parameters) params.push_back({p.name, p.tunnel, p.value});
  // Handled before the test for a missing item, because a named template can run with no focus at
  // all, whereas applying templates needs an item to apply them to.
  if (options.initial_template) {
    auto it = sheet_.named_templates.find(*options.initial_template);
    if (it == sheet_.named_templates.end()) {
      return common::make_error("XTDE0040", "no template named " +
                                                std::string(xml::name_pool().local_name(*options.initial_template)));
    }
    return call_template(ctx, *it->second, params, out);
  }
  const Mode* mode = sheet_.default_mode;
  if (options.initial_mode && *options.initial_mode != 0) {
    auto it = sheet_.modes_by_name.find(*options.initial_mode);
    if (it == sheet_.modes_by_name.end()) {
      return common::make_error("XTDE0045", "no mode named " +
                                                std::string(xml::name_pool().local_name(*options.initial_mode)));
    }
    mode = it->second;
  }
  if (!initial) return common::make_error("XTDE0040", "no source document and no initial template");
  ctx.current_mode = mode;
  // The initial item is applied as a sequence of one, so its rule sees position 1 of size 1.
  return apply_templates(ctx, Sequence(*initial), mode, params, out);
}

Status Transformer::emit_message(const Sequence& content) {
  // Without a receiver the tree is not built, so the errors that writing the content could raise
  // do not occur either.
  if (!options_ || !options_->on_message) return Status::success();
  xml::TreeBuilder builder;
  builder.start_document();
  TreeOutput out(builder);
  TRY(out.items(content));
  builder.end_document();
  options_->on_message(xml::DocumentPtr(builder.finish()));
  return Status::success();
}

// Redirects the principal result to a builder of its own, at most once per run. The claim fails if
// it was already made, if no run has set principal_builder_, or if the principal tree has an open
// node or any children. On success the new output joins final_outputs_, and run returns the
// claimed tree in place of the local one.
common::Result<Output*> Transformer::claim_principal_output() {
  if (principal_claimed_ || !principal_builder_ || principal_builder_->depth() > 0 ||
      principal_builder_->has_children()) {
    return common::make_error("XTDE1490", "the principal result is written twice");
  }
  principal_claimed_ = true;
  claimed_builder_ = std::make_unique<xml::TreeBuilder>();
  claimed_builder_->start_document();
  claimed_output_ = std::make_unique<TreeOutput>(*claimed_builder_);
  final_outputs_.push_back(claimed_output_.get());
  return claimed_output_.get();
}

bool Transformer::is_final_output(const Output& out) const {
  // Compares addresses, not contents: the output of a temporary tree is never in the list,
  // whatever it is building.
  for (const Output* o : final_outputs_) {
    if (o == &out) return true;
  }
  return false;
}

Status Transformer::emit_result_document(const std::string& href, std::shared_ptr<xml::Document> document) {
  if (!options_ || !options_->on_result_document) {
    return common::make_error("XTDE1480", "xsl:result-document: this processor writes no secondary result documents");
  }
  // With no base the href is used unchanged, so two spellings of one location then count as
  // different URIs.
  std::string uri = options_->base_output_uri.empty() ? href : resolve_uri(options_->base_output_uri, href);
  // The URI is recorded before the receiver is called, so a second document with the same URI ends
  // in an error and never reaches the receiver.
  if (!result_uris_.insert(uri).second) {
    return common::make_error("XTDE1490", "two result documents with the URI " + uri);
  }
  document->set_document_uri(uri);
  options_->on_result_document(uri, xml::DocumentPtr(std::move(document)));
  return Status::success();
}

// Returns the value of a global, evaluating it on first use. A slot moves from Pending through
// Evaluating to Done, or back to Pending when evaluation fails, so a later reference tries again.
// Evaluating one global can lead back here for another while the lock is held, so the same thread
// has to be able to take it again.
common::Result<Sequence> Transformer::global_variable(uint32_t index) {
  GlobalValues& globals = *globals_;
  if (index >= globals.values.size()) return common::make_error("XPST0008", "no global variable");
  // A value once made stays put: it is read without the lock.
  if (globals.state[index].load(std::memory_order_acquire) == GlobalState::Done) return globals.values[index];
  // While threads share the values, one evaluates at a time, and the others wait for it:
  // only the thread that is evaluating a global can find it Evaluating.
  common::LockWhileShared lock(globals.mutex);
  // The state is read again under the lock, since another thread may have finished the value while
  // this one waited.
  switch (globals.state[index].load(std::memory_order_relaxed)) {
    case GlobalState::Done:
      return globals.values[index];
    // If $a reads $b and $b reads $a, both are marked Evaluating when $a is asked for the second
    // time, and the cycle ends here rather than in endless recursion.
    case GlobalState::Evaluating:
      return common::make_error("XTDE0640", "global variable $" +
                                                std::string(xml::name_pool().local_name(sheet_.globals[index].name)) +
                                                " depends on itself");
    case GlobalState::Pending:
      break;
  }
  globals.state[index].store(GlobalState::Evaluating, std::memory_order_relaxed);
  ++evaluating_globals_;
  common::Result<Sequence> value = evaluate_global(index);
  --evaluating_globals_;
  // The value has to be stored before the state. The release store of Done pairs with the acquire
  // load above, so a thread that sees Done without the lock also sees the finished value.
  if (value) globals.values[index] = *value;
  globals.state[index].store(value ? GlobalState::Done : GlobalState::Pending, std::memory_order_release);
  return value;
}

common::Result<Sequence> Transformer::evaluate_global(uint32_t index) {
  const GlobalVariable& g = sheet_.globals[index];
  // A supplied value replaces the default, which is then not evaluated. If a name is supplied
  // twice, the first entry counts. The value is converted to the declared type, if there is one,
  // under the error code for parameters.
  if (g.is_param && options_) {
    for (const NamedValue& p : options_->parameters) {
      if (p.name != g.name) continue;
      return g.value.as ? xpath::convert_to_type(p.value, *g.value.as, "XTTE0590") : common::Result<Sequence>(p.value);
    }
  }
  std::vector<Sequence> frame(g.frame_size);
  ExecContext ctx(*this, &frame);
  // Without a source the focus stays unset, so a global that needs a context item fails while the
  // others still work.
  if (source) ctx.set_focus(Item(source->root()), 1, 1);
  ctx.current_mode = sheet_.default_mode;
  ExecContext* saved = active;
  common::Result<Sequence> value = evaluate_value(ctx, g.value, g.is_param ? "XTTE0590" : "XTTE0570");
  active = saved;
  // The error gets the place where the global is declared, as the reference that triggered the
  // evaluation may be anywhere.
  if (!value) return common::locate(std::move(value).error(), g.origin.location());
  return value;
}

common::Result<xml::DocumentPtr> Transformer::load_document(const std::string& absolute_uri) {
  std::string uri = absolute_uri;
  // The fragment is no part of the document's identity: a.xml#x and a.xml#y both become a.xml and
  // yield the same tree, so their nodes compare as identical.
  if (size_t hash = uri.find('#'); hash != std::string::npos) uri.resize(hash);
  // Held while the file is read as well, so that two threads asking for one URI do not each load a
  // tree of their own.
  common::LockWhileShared lock(documents_->mutex);
  auto it = documents_->by_uri.find(uri);
  if (it != documents_->by_uri.end()) return it->second;
  // document('') and friends: the stylesheet modules as they were loaded.
  if (uri == sheet_.principal->document_uri()) return sheet_.principal;
  // Modules are returned before any stripping or caching, as the very trees the stylesheet holds.
  for (const xml::DocumentPtr& module : sheet_.modules) {
    if (uri == module->document_uri()) return module;
  }
  std::string path = xml::path_for_file_uri(uri);
  if (path.empty()) return common::make_error("FODC0002", "only local files can be read: " + uri);
  common::Result<xml::DocumentPtr> doc = xml::load_file(path);
  if (!doc) return common::make_error("FODC0002", "cannot read document " + uri + ": " + doc.error().message);
  xml::DocumentPtr d = *doc;
  // Documents read during the run are stripped by the same rules as the source, so paths and
  // patterns meet the same whitespace in both.
  if (sheet_.strips_source_whitespace()) d = strip_whitespace(*d, sheet_.space_rules);
  // Only a successful load is remembered. After a failure the next request for the URI tries the
  // file again.
  documents_->by_uri[uri] = d;
  return d;
}

// Computes the value of a variable or parameter. A select expression comes first; a body gives a
// plain sequence if a type is declared and otherwise a temporary document; with neither, the value
// is the empty string, or the empty sequence when there is a type. A declared type is applied
// last, so type_error_code reports a value that does not fit, including an empty sequence where an
// item is required.
common::Result<Sequence> Transformer::evaluate_value(ExecContext& ctx, const ValueSource& value,
                                                     const char* type_error_code) {
  Sequence result;
  if (value.select) {
    TRY_ASSIGN(result, ctx.evaluate(*value.select));
  } else if (value.has_body) {
    if (value.as) {
      TRY_ASSIGN(result, run_to_sequence(ctx, value.body));
    } else {
      xml::TreeBuilder builder;
      builder.start_document();
      TreeOutput out(builder);
      TRY(value.body.execute(ctx, out));
      builder.end_document();
      std::shared_ptr<xml::Document> doc = builder.finish();
      doc->set_base_uri(value.base_uri.empty() ? sheet_.base_uri : value.base_uri);
      // A node refers to its document without owning it, so the transformer has to keep the tree
      // alive for as long as the sequence may be in use.
      retain(doc);
      return Sequence(Item(doc->root()));
    }
  } else if (!value.as) {
    return Sequence(Item(xpath::AtomicValue::make_string("")));
  }
  if (value.as) return xpath::convert_to_type(std::move(result), *value.as, type_error_code);
  return result;
}

// Lists the rules of the mode that an element or attribute with this name, kind and parent could
// match, in rule order. The list is made once per key, so later nodes of the same shape skip the
// rules whose names can not fit.
const std::vector<Transformer::Candidate>& Transformer::candidates(ExecContext& caller, const Mode& mode,
                                                                   const xml::Node& node) {
  const xml::Node parent = node.parent();
  // The stored verdicts are reused for all nodes with an equal key, so name_verdict may depend on
  // nothing beyond these fields. 0xFF stands for no parent and keeps such nodes apart from those
  // whose parent merely has name 0.
  const DispatchKey key{&mode,
                        node.name(),
                        node.prefix_id(),
                        parent ? parent.name() : 0,
                        static_cast<uint8_t>(node.kind()),
                        parent ? static_cast<uint8_t>(parent.kind()) : uint8_t{0xFF}};
  auto found = dispatch_.find(key);
  if (found != dispatch_.end()) return found->second;
  static const std::vector<uint32_t> kEmpty;
  const std::vector<uint32_t>* named = &kEmpty;
  // The kind fills the upper 32 bits and the name the lower ones: kind 2 with name 5 gives 2 *
  // 2^32 + 5 = 8589934597. The index must have been filled with the same formula.
  auto it = mode.by_kind_and_name.find((static_cast<uint64_t>(node.kind()) << 32) | node.name());
  if (it != mode.by_kind_and_name.end()) named = &it->second;
  const std::vector<uint32_t>& by_kind = mode.by_kind[static_cast<size_t>(node.kind())];
  std::vector<uint32_t> merged;
  merged.reserve(named->size() + by_kind.size() + mode.any_kind.size());
  merged.insert(merged.end(), named->begin(), named->end());
  merged.insert(merged.end(), by_kind.begin(), by_kind.end());
  merged.insert(merged.end(), mode.any_kind.begin(), mode.any_kind.end());
  // find_rule takes the first rule that fits, so the three lists have to be brought back into one
  // ascending order. Named rules 4 and 9, kind rule 2 and general rule 7 become 2, 4, 7, 9.
  std::sort(merged.begin(), merged.end());
  xpath::EvalContext eval;
  eval.dynamic = this;
  eval.depth = caller.eval.depth;
  ExecContext* saved = active;
  active = &caller;
  std::vector<Candidate> list;
  for (uint32_t index : merged) {
    // Never drops the rule, Always lets find_rule accept it without testing the pattern, and any
    // other verdict leaves the pattern to be tested node by node.
    xpath::Pattern::NameVerdict verdict = xpath::Pattern::name_verdict(*mode.rules[index].alternative, node, eval);
    if (verdict == xpath::Pattern::NameVerdict::Never) continue;
    list.push_back({index, verdict == xpath::Pattern::NameVerdict::Always});
    // Rules after one that always matches are still wanted by next-match.
  }
  active = saved;
  // find_rule walks the returned list while patterns are tested, and a predicate can lead to
  // further lookups that insert here. The container must therefore keep references to its entries
  // valid across insertions.
  return dispatch_.emplace(key, std::move(list)).first->second;
}

// Finds the lowest rule index above after whose template has a precedence within the two bounds,
// both included, and whose pattern matches. Returns -1 if there is none; an error in a pattern
// ends the search. Passing -1 for after starts at the first rule, and INT_MIN with INT_MAX lifts
// the precedence bounds.
common::Result<int64_t> Transformer::find_rule(ExecContext& caller, const Mode& mode, const Item& item,
                                               int64_t after, int min_precedence, int max_precedence) {
  if (!item.is_node()) return find_rule_for_atomic(caller, mode, item, after, min_precedence, max_precedence);
  const xml::Node& node = item.node();
  if (node.kind() == xml::NodeKind::Element || node.kind() == xml::NodeKind::Attribute) {
    const std::vector<Candidate>& list = candidates(caller, mode, node);
    xpath::EvalContext eval;
    eval.dynamic = this;
    eval.depth = caller.eval.depth;
    for (const Candidate& candidate : list) {
      if (static_cast<int64_t>(candidate.rule) <= after) continue;
      const TemplateRule& rule = mode.rules[candidate.rule];
      int p = rule.tmpl->precedence;
      if (p < min_precedence || p > max_precedence) continue;
      // The order of the tests matters: always speaks only for the pattern, so the after and
      // precedence filters have to come before it.
      if (candidate.always) return static_cast<int64_t>(candidate.rule);
      ExecContext* saved = active;
      active = &caller;
      common::Result<bool> m = xpath::Pattern::matches(*rule.alternative, node, eval);
      active = saved;
      if (!m) return std::move(m).error();
      if (*m) return static_cast<int64_t>(candidate.rule);
    }
    return int64_t(-1);
  }
  static const std::vector<uint32_t> kEmpty;
  const std::vector<uint32_t>* named = &kEmpty;
  // The kinds left here are not cached. Their up to three ascending lists are merged on the fly
  // instead, which usually ends at the first match.
  if (node.name() != 0) {
    auto it = mode.by_kind_and_name.find((static_cast<uint64_t>(node.kind()) << 32) | node.name());
    if (it != mode.by_kind_and_name.end()) named = &it->second;
  }
  const std::vector<uint32_t>& by_kind = mode.by_kind[static_cast<size_t>(node.kind())];
  const std::vector<uint32_t>& any = mode.any_kind;
  size_t a = 0, b = 0, c = 0;
  xpath::EvalContext eval;
  eval.dynamic = this;
  eval.depth = caller.eval.depth;
  while (true) {
    // Each round takes the smallest index at the heads of the lists. With named {4}, kind {2, 6}
    // and general {5}, the rules are tried as 2, 4, 5, 6. The chosen head is consumed before the
    // filters, so a continue can not meet it again.
    uint32_t best = UINT32_MAX;
    int which = -1;
    if (a < named->size() && (*named)[a] < best) { best = (*named)[a]; which = 0; }
    if (b < by_kind.size() && by_kind[b] < best) { best = by_kind[b]; which = 1; }
    if (c < any.size() && any[c] < best) { best = any[c]; which = 2; }
    if (which < 0) return int64_t(-1);
    if (which == 0) ++a; else if (which == 1) ++b; else ++c;
    if (static_cast<int64_t>(best) <= after) continue;
    const TemplateRule& rule = mode.rules[best];
    int p = rule.tmpl->precedence;
    if (p < min_precedence || p > max_precedence) continue;
    ExecContext* saved = active;
    active = &caller;
    common::Result<bool> m = xpath::Pattern::matches(*rule.alternative, node, eval);
    active = saved;
    if (!m) return std::move(m).error();
    if (*m) return static_cast<int64_t>(best);
  }
}

// Only predicate patterns match atomic values; they can not be indexed by name or kind.
common::Result<int64_t> Transformer::find_rule_for_atomic(ExecContext& caller, const Mode& mode, const Item& item,
                                                          int64_t after, int min_precedence, int max_precedence) {
  xpath::EvalContext eval;
  eval.dynamic = this;
  eval.depth = caller.eval.depth;
  // Applies the same after and precedence filters as find_rule, and takes the first match in list
  // order.
  for (uint32_t index : mode.any_kind) {
    if (static_cast<int64_t>(index) <= after) continue;
    const TemplateRule& rule = mode.rules[index];
    int p = rule.tmpl->precedence;
    if (p < min_precedence || p > max_precedence) continue;
    ExecContext* saved = active;
    active = &caller;
    common::Result<bool> m = xpath::Pattern::matches(*rule.alternative, item, eval);
    active = saved;
    if (!m) return std::move(m).error();
    if (*m) return static_cast<int64_t>(index);
  }
  return int64_t(-1);
}

// Applies the rules of a mode to a sequence in order, stopping at the first error. Whether or not
// the work is split, each item sees its position in the whole sequence and the size of that
// sequence.
Status Transformer::apply_templates(ExecContext& caller, const Sequence& nodes, const Mode* mode,
                                    const std::vector<ParamValue>& params, Output& out) {
  uint64_t size = nodes.size();
  if (size > 1 && may_split()) {
    // An empty pointer means that no split was started, and the items are then handled one by one
    // below.
    if (SplitJobPtr job = try_start_split(caller, nodes, mode, params)) return finish_split(caller, std::move(job), out);
  }
  for (uint64_t i = 0; i < size; ++i) TRY(apply_to_item(caller, nodes[i], i + 1, size, mode, params, out));
  return Status::success();
}

// Finds the best rule over all precedences and invokes it, or falls back to the built-in behaviour
// of the mode.
Status Transformer::apply_to_item(ExecContext& caller, const Item& item, uint64_t position, uint64_t size,
                                  const Mode* mode, const std::vector<ParamValue>& params, Output& out) {
  TRY_ASSIGN(int64_t index, find_rule(caller, *mode, item, -1, INT_MIN, INT_MAX));
  if (index < 0) {
    // A built-in rule has no variables, so it borrows the caller's frame. It takes on the caller's
    // tunnel parameters and the mode, because both have to reach the templates applied further
    // down.
    ExecContext inner(*this, caller.eval.frame);
    inner.eval.depth = caller.eval.depth;
    inner.set_focus(item, position, size);
    inner.current_mode = mode;
    inner.tunnel = caller.tunnel;
    return built_in_rule(inner, mode, item, params, out);
  }
  const TemplateRule& rule = mode->rules[index];
  return invoke_rule(caller, *rule.tmpl, static_cast<uint32_t>(index), mode, item, position, size, params, out);
}

// Does what the mode prescribes for an item without a matching rule. Text-only copying is handled
// here: document and element nodes lead on to their children, text and attribute nodes give their
// value, and the remaining kinds give nothing. The parameters are passed on unchanged, so a rule
// deeper in the tree can still receive them.
Status Transformer::built_in_rule(ExecContext& ctx, const Mode* mode, const Item& item,
                                  const std::vector<ParamValue>& params, Output& out) {
  if (!item.is_node()) {
    switch (mode->on_no_match) {
      case OnNoMatch::ShallowSkip:
      case OnNoMatch::DeepSkip:
        return Status::success();
      case OnNoMatch::Fail:
        return common::make_error("XTDE0555", "no template rule matches an atomic value in a mode with on-no-match=\"fail\"");
      default:
        return out.text(item.atomic().to_string());
    }
  }
  const xml::Node& node = item.node();
  if (mode->on_no_match != OnNoMatch::TextOnlyCopy) return on_no_match(ctx, mode, node, params, out);
  switch (node.kind()) {
    case xml::NodeKind::Document:
    case xml::NodeKind::Element: {
      if (mode && mode->silent_below_elements) return Status::success();
      // This recursion does not pass through invoke_rule, so it has to count for itself. Under the
      // default limit, a document node at depth 1 with 2999 nested unmatched elements reaches 3000
      // and passes; one more level fails.
      DepthGuard guard(*this);
      TRY(guard.check());
      return apply_templates(ctx, children_of(node), mode, params, out);
    }
    case xml::NodeKind::Text:
    case xml::NodeKind::Attribute:
      return out.text(node.value());
    default:
      return Status::success();
  }
}

// Carries out the choices other than text-only copying. The shallow ones act on the node alone and
// apply templates to its attributes and children, so rules can take over again below; the deep
// ones settle the whole subtree at once.
Status Transformer::on_no_match(ExecContext& ctx, const Mode* mode, const xml::Node& node,
                                const std::vector<ParamValue>& params, Output& out) {
  const bool has_content = node.is(xml::NodeKind::Document) || node.is(xml::NodeKind::Element);
  // The attributes, then the children: what "@* | node()" selects.
  auto attributes_and_children = [&] {
    Sequence content;
    // Attributes have to come first, since an element takes no more attributes once it has a
    // child.
    for (uint32_t i = 0; i < node.attribute_count(); ++i) content.push_back(Item(node.attribute_at(i)));
    for (xml::Node c = node.first_child(); c; c = c.next_sibling()) content.push_back(Item(c));
    return content;
  };
  switch (mode->on_no_match) {
    case OnNoMatch::DeepCopy:
      return out.item(Item(node));
    case OnNoMatch::DeepSkip:
      return Status::success();
    case OnNoMatch::Fail:
      return common::make_error("XTDE0555", "no template rule matches the node in a mode with on-no-match=\"fail\"");
    case OnNoMatch::ShallowSkip: {
      if (!has_content) return Status::success();
      DepthGuard guard(*this);
      TRY(guard.check());
      return apply_templates(ctx, attributes_and_children(), mode, params, out);
    }
    case OnNoMatch::ShallowCopy: {
      // Nodes without content, such as text, comments and attributes, have nothing to recurse
      // into: a shallow copy of them is the whole copy.
      if (!has_content) return out.item(Item(node));
      DepthGuard guard(*this);
      TRY(guard.check());
      if (node.is(xml::NodeKind::Document)) {
        TRY(out.start_document());
        TRY(apply_templates(ctx, attributes_and_children(), mode, params, out));
        return out.end_document();
      }
      TRY(out.start_element(node.name(), xml::name_pool().intern(node.prefix())));
      // All bindings in scope are written, not just those declared on this element, so prefixes
      // used in copied content keep their meaning even if an ancestor was not copied. They must
      // precede the attributes and children applied below.
      for (const xml::NamespaceBinding& b : node.in_scope_namespaces()) {
        // A binding without a URI declares nothing to copy, and the xml prefix is bound everywhere
        // by definition.
        if (b.uri == 0 || xml::name_pool().str(b.prefix) == "xml") continue;
        TRY(out.namespace_node(b.prefix, b.uri));
      }
      TRY(apply_templates(ctx, attributes_and_children(), mode, params, out));
      return out.end_element();
    }
    case OnNoMatch::TextOnlyCopy:
      break;
  }
  return Status::success();
}

// Fills the callee's frame from the passed values and the declared defaults. It works in the
// callee's context, which must already have its frame, focus and mode. Passed values that match no
// declaration are ignored, except that tunnel values travel on to the calls further down.
Status Transformer::bind_params(ExecContext& callee, ExecContext& caller, const std::vector<TemplateParam>& declared,
                                const std::vector<ParamValue>& params) {
  if (declared.empty() && params.empty()) {
    callee.tunnel = caller.tunnel;
    return Status::success();
  }
  bool passes_tunnel = false;
  for (const ParamValue& p : params) passes_tunnel |= p.tunnel;
  if (passes_tunnel) {
    // The map is shared between contexts, so it is copied before it changes. If the caller has a=1
    // and b=2 and passes b=3, the callee gets a=1 and b=3, while the caller's later calls still
    // see b=2. Without tunnel values in the call, the pointer alone is passed on.
    auto merged = caller.tunnel ? std::make_shared<std::map<xml::NameId, Sequence>>(*caller.tunnel)
                                : std::make_shared<std::map<xml::NameId, Sequence>>();
    for (const ParamValue& p : params) {
      if (p.tunnel) (*merged)[p.name] = p.value;
    }
    callee.tunnel = std::move(merged);
  } else {
    callee.tunnel = caller.tunnel;
  }
  std::vector<Sequence>& frame = *callee.eval.frame;
  // Declaration order matters: a default is evaluated in the callee and may read the parameters
  // bound before it.
  for (const TemplateParam& d : declared) {
    const Sequence* supplied = nullptr;
    // Tunnel and ordinary parameters are matched separately, so one never satisfies a declaration
    // of the other sort, even under the same name.
    if (d.tunnel) {
      if (callee.tunnel) {
        auto it = callee.tunnel->find(d.name);
        if (it != callee.tunnel->end()) supplied = &it->second;
      }
    } else {
      for (const ParamValue& p : params) {
        // The loop does not stop at a hit, so the last of several equal names wins.
        if (!p.tunnel && p.name == d.name) supplied = &p.value;
      }
    }
    if (supplied) {
      if (d.value.as) {
        TRY_ASSIGN(frame[d.slot], xpath::convert_to_type(*supplied, *d.value.as, "XTTE0590"));
      } else {
        frame[d.slot] = *supplied;
      }
    } else if (d.required) {
      return common::make_error("XTDE0700", "required parameter $" +
                                                std::string(xml::name_pool().local_name(d.name)) + " not supplied");
    } else if (d.value.as && !d.value.select && !d.value.has_body) {
      // No default: the empty sequence, which the declared type may not allow.
      common::Result<Sequence> empty = xpath::convert_to_type(Sequence(), *d.value.as);
      if (!empty) {
        return common::make_error("XTDE0610", "parameter $" + std::string(xml::name_pool().local_name(d.name)) +
                                                  " needs a value of its declared type");
      }
      frame[d.slot] = std::move(*empty);
    } else {
      TRY_ASSIGN(frame[d.slot], evaluate_value(callee, d.value, "XTTE0600"));
    }
  }
  return Status::success();
}

// Without a declared type the body writes straight to the output. With one, its items have to be
// collected first, so that the conversion is checked before anything is written.
static Status run_template_body(ExecContext& ctx, const Template& tmpl, Output& out) {
  if (!tmpl.as) return tmpl.body.execute(ctx, out);
  TRY_ASSIGN(Sequence result, run_to_sequence(ctx, tmpl.body));
  TRY_ASSIGN(result, xpath::convert_to_type(std::move(result), *tmpl.as, "XTTE0505"));
  return out.items(result);
}

// Runs a rule's template on one item with a fresh frame, so recursive calls do not share
// variables. The template, rule index and mode noted in the callee are what apply_next later
// starts from.
Status Transformer::invoke_rule(ExecContext& caller, const Template& tmpl, uint32_t rule_index, const Mode* mode,
                                const Item& node, uint64_t position, uint64_t size,
                                const std::vector<ParamValue>& params, Output& out) {
  DepthGuard guard(*this);
  TRY(guard.check());
  std::vector<Sequence> frame(tmpl.frame_size);
  ExecContext callee(*this, &frame);
  callee.eval.depth = caller.eval.depth;
  callee.set_focus(node, position, size);
  callee.current_template = &tmpl;
  callee.current_rule_index = rule_index;
  callee.current_mode = mode;
  // Comes after the focus and mode are set, because parameter defaults may use them.
  TRY(bind_params(callee, caller, tmpl.params, params));
  return run_template_body(callee, tmpl, out);
}

// Continues from the current template rule with the next one for the same item, keeping its
// position and size. With imports_only the search covers the precedences of imported modules;
// otherwise it covers every rule after the current one. If nothing is left, the built-in rule
// applies.
Status Transformer::apply_next(ExecContext& caller, bool imports_only, const std::vector<ParamValue>& params,
                               Output& out) {
  if (!caller.current_template || !caller.current_mode || !caller.context_item()) {
    return common::make_error("XTDE0560", "no current template rule");
  }
  const Template& current = *caller.current_template;
  const Mode* mode = caller.current_mode;
  Item item = *caller.context_item();
  int64_t index;
  if (imports_only) {
    // With precedence 5 and a module_low_precedence of 2, rules of precedence 2 to 4 are searched.
    // If both are 5, the range 5 to 4 is empty and the built-in rule follows.
    TRY_ASSIGN(index, find_rule(caller, *mode, item, -1, current.module_low_precedence, current.precedence - 1));
  } else {
    TRY_ASSIGN(index, find_rule(caller, *mode, item, caller.current_rule_index, INT_MIN, INT_MAX));
    // With a priority attribute, the alternatives of a union pattern are one template
    // rule; without one, each alternative is a rule of its own.
    while (index >= 0 && current.priority && mode->rules[index].tmpl == &current) {
      // If the pattern a[x] | a[y] with a priority gave rules 3 and 4, and rule 3 is running, a
      // hit on 4 is still the same template, so the search goes on after 4.
      TRY_ASSIGN(index, find_rule(caller, *mode, item, index, INT_MIN, INT_MAX));
    }
  }
  if (index < 0) {
    ExecContext inner(*this, caller.eval.frame);
    inner.eval.depth = caller.eval.depth;
    inner.eval.focus = caller.eval.focus;
    inner.current_mode = mode;
    inner.tunnel = caller.tunnel;
    return built_in_rule(inner, mode, item, params, out);
  }
  const TemplateRule& rule = mode->rules[index];
  return invoke_rule(caller, *rule.tmpl, static_cast<uint32_t>(index), mode, item, caller.eval.focus.position,
                     caller.eval.focus.size, params, out);
}

// Calls a named template with a frame of its own but in the caller's surroundings.
Status Transformer::call_template(ExecContext& caller, const Template& tmpl, const std::vector<ParamValue>& params,
                                  Output& out) {
  DepthGuard guard(*this);
  TRY(guard.check());
  std::vector<Sequence> frame(tmpl.frame_size);
  ExecContext callee(*this, &frame);
  callee.eval.depth = caller.eval.depth;
  callee.eval.focus = caller.eval.focus;
  // A named call does not change the current rule: apply_next inside the called template goes on
  // from the rule that led to the call. Focus, mode and group are likewise those of the caller.
  callee.current_template = caller.current_template;
  callee.current_rule_index = caller.current_rule_index;
  callee.current_mode = caller.current_mode;
  callee.group = caller.group;
  TRY(bind_params(callee, caller, tmpl.params, params));
  return run_template_body(callee, tmpl, out);
}

// Runs a stylesheet function on arguments it moves out of args, so the caller must not read them
// afterwards. The callee is given no focus, mode, group or tunnel parameters from the caller: a
// function sees only its arguments and the globals.
common::Result<Sequence> Transformer::call_function(const StylesheetFunction& function, std::vector<Sequence>& args,
                                                    xpath::EvalContext& caller) {
  DepthGuard guard(*this);
  TRY(guard.check());
  std::vector<Sequence> frame(std::max<size_t>(function.frame_size, args.size()));
  for (size_t i = 0; i < args.size() && i < function.params.size(); ++i) {
    frame[function.params[i].slot] = std::move(args[i]);
  }
  ExecContext callee(*this, &frame);
  // Carries on the expression engine's own depth count, so recursion through functions adds up
  // there as well as in DepthGuard.
  callee.eval.depth = caller.depth + 1;
  ExecContext* saved = active;
  common::Result<Sequence> result = run_to_sequence(callee, function.body);
  active = saved;
  if (!result) return result;
  if (function.as) return xpath::convert_to_type(std::move(*result), *function.as, "XTTE0780");
  return result;
}

// Writes the attributes of a set, with the sets it uses going first, so that its own attributes
// come later and replace theirs of the same name. The guard ends a set that uses itself with an
// error.
Status Transformer::apply_attribute_set(ExecContext& caller, const AttributeSet& set, Output& out) {
  DepthGuard guard(*this);
  TRY(guard.check());
  for (const AttributeSet* used : set.used_sets) TRY(apply_attribute_set(caller, *used, out));
  // The new frame hides the caller's local variables from the set, while the focus stays that of
  // the element being built.
  std::vector<Sequence> frame(set.frame_size);
  ExecContext ctx(*this, &frame);
  ctx.eval.depth = caller.eval.depth;
  ctx.eval.focus = caller.eval.focus;
  ctx.current_mode = caller.current_mode;
  return set.attributes.execute(ctx, out);
}

// Returns the index of a key for the document that root belongs to, building it on first use. The
// pointer stays owned by keys_, so callers only borrow it.
common::Result<const KeyIndex*> Transformer::key_index(xml::NameId key, const xml::Node& root) {
  auto def_it = sheet_.keys.find(key);
  if (def_it == sheet_.keys.end()) return common::make_error("XTDE1260", "no key named '" +
                                                                 std::string(xml::name_pool().local_name(key)) + "'");
  const xml::Document* doc = root.document();
  auto slot = keys_.find({key, doc});
  if (slot != keys_.end()) return slot->second.get();
  // A key whose use expression calls the same key on the same document can never be built.
  if (!keys_being_built_.insert({key, doc}).second)
    return common::make_error("XTDE0640", "circular definition of key '" +
                                              std::string(xml::name_pool().local_name(key)) + "'");
  // Takes the mark away on every way out, including the early returns of TRY_ASSIGN. Otherwise a
  // failed build would make the next attempt look like a circular definition.
  struct BuildingMark {
    std::set<std::pair<xml::NameId, const xml::Document*>>& set;
    std::pair<xml::NameId, const xml::Document*> entry;
    ~BuildingMark() { set.erase(entry); }
  } building{keys_being_built_, {key, doc}};
  auto index = std::make_shared<KeyIndex>();
  const KeyDefinition& def = *def_it->second;
  std::vector<Sequence> frame(def.frame_size);
  ExecContext ctx(*this, &frame);
  xpath::EvalContext match_eval;
  match_eval.dynamic = this;
  xpath::CompareOptions options;
  // Goes through the nodes in ascending index, which fixes the order of the nodes listed under
  // each value.
  for (uint32_t i = 0; i < doc->size(); ++i) {
    xml::Node node(doc, i);
    if (node.is(xml::NodeKind::Namespace)) continue;
    for (size_t k = 0; k < def.matches.size(); ++k) {
      TRY_ASSIGN(bool m, def.matches[k].matches(node, match_eval));
      if (!m) continue;
      ctx.set_focus(Item(node), 1, 1);
      Sequence values;
      if (def.uses[k]) {
        TRY_ASSIGN(values, ctx.evaluate(*def.uses[k]));
      } else {
        TRY_ASSIGN(values, run_to_sequence(ctx, *def.bodies[k]));
      }
      // A node is entered under each of its values: one whose use expression gives "a" and "b" is
      // found by either.
      for (const Item& v : xpath::atomize(values)) {
        std::vector<xml::Node>& list = index->entries[xpath::equality_key(v.atomic(), options)];
        // All entries for one node are made before the next node begins, so comparing with the
        // last entry is enough to avoid duplicates. If two definitions give node 7 the value "x",
        // the second finds 7 at the end of the list and adds nothing.
        if (list.empty() || list.back() != node) list.push_back(node);
      }
    }
  }
  const KeyIndex* result = index.get();
  // Stored only when complete, so a failed build leaves no partial index behind. The raw pointer
  // is taken beforehand because the move empties index.
  keys_[{key, doc}] = std::move(index);
  return result;
}

}  // namespace xslt
