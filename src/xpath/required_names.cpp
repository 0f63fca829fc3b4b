#include "xpath/required_names.h"

#include <algorithm>

#include "xpath/stack_guard.h"

namespace xpath {

namespace {

// What an expression is known to do from a node focus; both false when unknown.
struct Facts {
  bool local_nodes = false;  // gives only nodes of the focus's tree, without error
  bool error_free = false;   // gives a value and an effective boolean value without error
};

bool is_single_string(const Expr& e) {
  return e.kind == ExprKind::Literal && e.value.size() == 1 && e.value[0].is_atomic() &&
         e.value[0].atomic().derives_from(AtomicType::String);
}

bool is_harmless_literal(const Expr& e) {
  if (e.value.empty()) return true;
  if (e.value.size() != 1 || !e.value[0].is_atomic()) return false;
  const AtomicValue& v = e.value[0].atomic();
  return v.is_numeric() || v.is(AtomicType::Boolean) || v.derives_from(AtomicType::String);
}

using Names = std::vector<xml::NameKey>;

void add(Names& names, xml::NameKey name) {
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  if (names.empty()) names.reserve(4);  // a path seldom names more: one allocation
  names.push_back(name);
}

// Appends the names without which `e` (already marked) gives the empty sequence
// without error.
void append_required(const Expr& e, Names& names) {
  switch (e.kind) {
    case ExprKind::AxisStep: {
      const NodeTest& t = e.test;
      const bool named = t.name_match == NodeTest::NameMatch::Exact && !e.same_name_as_current;
      if (named && t.kind == xml::NodeKind::Element) add(names, xml::element_key(t.name));
      if (named && t.kind == xml::NodeKind::Attribute) add(names, xml::attribute_key(t.name));
      return;
    }
    case ExprKind::Path:
      for (xml::NameKey name : e.required_names) add(names, name);
      return;
    case ExprKind::Union: {
      // Only a name both operands need (none from a union nested too deep to walk).
      if (stack_nearly_exhausted()) return;
      Names left, right;
      append_required(*e.kids[0], left);
      append_required(*e.kids[1], right);
      for (xml::NameKey name : left)
        if (std::find(right.begin(), right.end(), name) != right.end()) add(names, name);
      return;
    }
    case ExprKind::Filter:
      append_required(*e.kids[0], names);
      return;
    default:
      return;
  }
}

Facts mark(Expr& e, uint32_t depth) {
  // Unmarked paths are evaluated as written.
  if (depth % 16 == 0 && stack_nearly_exhausted()) return Facts{};
  Facts facts;
  switch (e.kind) {
    case ExprKind::ContextItem:
      facts.local_nodes = true;
      break;
    case ExprKind::Literal:
      facts.error_free = is_harmless_literal(e);
      break;
    case ExprKind::AxisStep:
      facts.local_nodes = true;
      for (auto& p : e.kids) facts.local_nodes = mark(*p, depth + 1).error_free && facts.local_nodes;
      break;
    case ExprKind::Path: {
      // A step's names count while every step before it runs without error and stays
      // in the tree: its own predicates never run when its name is missing.
      Names names;
      bool counting = true;
      facts.local_nodes = true;
      for (size_t s = 0; s < e.kids.size(); ++s) {
        Expr& step = *e.kids[s];
        const Facts f = mark(step, depth + 1);
        if (counting) append_required(step, names);
        const bool from_root = s == 0 && step.kind == ExprKind::Root;
        counting = counting && (f.local_nodes || from_root);
        facts.local_nodes = facts.local_nodes && f.local_nodes;
      }
      e.required_names = std::move(names);
      break;
    }
    case ExprKind::Union:
    case ExprKind::Intersect:
    case ExprKind::Except: {
      const Facts a = mark(*e.kids[0], depth + 1);
      const Facts b = mark(*e.kids[1], depth + 1);
      facts.local_nodes = a.local_nodes && b.local_nodes;
      break;
    }
    case ExprKind::Filter:
      facts.local_nodes = mark(*e.kids[0], depth + 1).local_nodes;
      for (size_t i = 1; i < e.kids.size(); ++i)
        facts.local_nodes = mark(*e.kids[i], depth + 1).error_free && facts.local_nodes;
      break;
    case ExprKind::And:
    case ExprKind::Or: {
      const Facts a = mark(*e.kids[0], depth + 1);
      const Facts b = mark(*e.kids[1], depth + 1);
      facts.error_free = a.error_free && b.error_free;
      break;
    }
    case ExprKind::GeneralCompare: {
      // Untyped nodes compare with a string as strings: no cast that could fail.
      const Facts a = mark(*e.kids[0], depth + 1);
      const Facts b = mark(*e.kids[1], depth + 1);
      facts.error_free = (is_single_string(*e.kids[0]) && b.local_nodes) ||
                         (a.local_nodes && is_single_string(*e.kids[1]));
      break;
    }
    case ExprKind::FunctionCall: {
      bool args_error_free = true;
      for (auto& k : e.kids) args_error_free = mark(*k, depth + 1).error_free && args_error_free;
      const bool boolean_of_argument = e.builtin == Builtin::Not || e.builtin == Builtin::Boolean ||
                                       e.builtin == Builtin::Exists || e.builtin == Builtin::Empty;
      facts.error_free = boolean_of_argument && args_error_free;
      break;
    }
    default:
      for (auto& k : e.kids) mark(*k, depth + 1);
      break;
  }
  facts.error_free = facts.error_free || facts.local_nodes;
  return facts;
}

}  // namespace

void mark_required_names(Expr& root) { mark(root, 0); }

}  // namespace xpath
