// Shared subexpressions: a Shared node's value is computed by the first occurrence that
// runs in an evaluation of its SharedScope and read by the others.
#include <array>

#include "xpath/evaluator.h"
#include "xpath/values.h"

namespace xpath {

using common::Result;

// The values of one evaluation of a SharedScope, whose slots are consecutive.
struct Evaluator::SharedFrame {
  // What is known of a Shared node: its value, or only its effective boolean value when
  // boolean contexts alone have asked (they stop early where the value would be made).
  struct SharedValue {
    std::optional<Sequence> value;
    std::optional<bool> truth;
  };

  SharedFrame(const Evaluator* evaluator, const Expr& scope, SharedFrame* outer_frame)
      : owner(evaluator), first(scope.slots.front()), count(static_cast<uint32_t>(scope.slots.size())),
        outer(outer_frame) {
    if (count > inline_values.size()) more.resize(count);
  }
  SharedValue& operator[](uint32_t slot) {
    return count > inline_values.size() ? more[slot - first] : inline_values[slot - first];
  }
  bool holds(const Evaluator* evaluator, uint32_t slot) const { return owner == evaluator && slot - first < count; }

  const Evaluator* owner;
  uint32_t first;
  uint32_t count;
  SharedFrame* outer;
  std::array<SharedValue, 4> inline_values;
  std::vector<SharedValue> more;
};

namespace {

common::Error outside_scope() { return common::make_error("EICK0001", "a shared value outside its scope"); }

}  // namespace

thread_local Evaluator::SharedFrame* Evaluator::shared_frames_ = nullptr;

Evaluator::SharedFrame* Evaluator::frame_of(const Expr& shared) const {
  SharedFrame* frame = shared_frames_;
  while (frame && !frame->holds(this, shared.slot)) frame = frame->outer;
  return frame;
}

// Errors are not kept: an occurrence evaluated later raises them again by itself.
Result<const Sequence*> Evaluator::shared_value(const Expr& e) {
  SharedFrame* frame = frame_of(e);
  if (!frame) return outside_scope();
  SharedFrame::SharedValue& known = (*frame)[e.slot];
  if (!known.value) {
    TRY_ASSIGN(Sequence v, eval(*e.kids[0]));
    known.value = std::move(v);
  }
  return &*known.value;
}

Result<Sequence> Evaluator::eval_shared(const Expr& e) {
  if (e.kind == ExprKind::SharedScope) {
    SharedFrame frame(this, e, shared_frames_);
    shared_frames_ = &frame;
    auto result = eval(*e.kids[0]);
    shared_frames_ = frame.outer;
    return result;
  }
  TRY_ASSIGN(const Sequence* v, shared_value(e));
  return *v;
}

Result<bool> Evaluator::shared_ebv(const Expr& e) {
  if (e.kind == ExprKind::SharedScope) {
    SharedFrame frame(this, e, shared_frames_);
    shared_frames_ = &frame;
    auto result = ebv(*e.kids[0]);
    shared_frames_ = frame.outer;
    return result;
  }
  SharedFrame* frame = frame_of(e);
  if (!frame) return outside_scope();
  SharedFrame::SharedValue& known = (*frame)[e.slot];
  if (known.truth) return *known.truth;
  if (known.value) {
    const Sequence& v = *known.value;
    if (v.size() == 1 && v[0].is_atomic() && v[0].atomic().is(AtomicType::Boolean)) return v[0].atomic().boolean();
    return effective_boolean_value(v);
  }
  TRY_ASSIGN(bool truth, ebv(*e.kids[0]));
  known.truth = truth;
  return truth;
}

}  // namespace xpath
