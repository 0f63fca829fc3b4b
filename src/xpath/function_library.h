// Function libraries: the F&O functions (fn namespace) and host functions (XSLT's
// current(), key(), xsl:function ...). Each function is declared once with its
// signature; the evaluator applies the function conversion rules (atomization,
// untypedAtomic casts, numeric promotion, cardinality checks: XPTY0004) from the declared
// parameter types before calling the body, so bodies see converted arguments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "xml/name_pool.h"
#include "xpath/context.h"
#include "xpath/sequence_type.h"

namespace xpath {

// What a function body can see of the static context of its call.
struct StaticInfo {
  std::function<std::optional<std::string>(std::string_view prefix)> resolve_prefix;
  std::string default_element_namespace;
  std::string base_uri;
  bool xpath1_compatible = false;
};

struct CallContext {
  EvalContext& eval;
  const StaticInfo& statics;
};

using FunctionBody = std::function<common::Result<Sequence>(CallContext&, std::vector<Sequence>& args)>;

struct FunctionDef {
  xml::NameId name = 0;
  int min_arity = 0;
  int max_arity = 0;                   // -1: unbounded (fn:concat)
  std::vector<SequenceType> params;    // one per position; the last repeats when variadic
  SequenceType result;
  bool focus_dependent = false;        // reads the focus (position(), last(), 0-arg forms)
  FunctionBody body;
};

class FunctionLibrary {
 public:
  void add(FunctionDef def);
  const FunctionDef* find(xml::NameId name, int arity) const;
  bool has_name(xml::NameId name) const;

 private:
  std::unordered_map<xml::NameId, std::vector<std::unique_ptr<FunctionDef>>> by_name_;
};

// The XPath 2.0 function library (fn namespace). Constructor functions (xs:T(...)) are
// compiled as casts and are not in it.
const FunctionLibrary& standard_library();

// A function of that library whose value depends only on its arguments and focus and
// that does nothing else: one call stands for all calls with the same arguments.
bool is_stable_standard_function(const FunctionDef* f, size_t arity);

}  // namespace xpath
