/*
 * Registers fn:true, false, boolean and not. The first two return constants; the other two share
 * effective_boolean_value and differ only in the negation.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/values.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

void register_boolean_functions(FunctionLibrary& lib) {
  const SequenceType boolean = one(AtomicType::Boolean);
  define(lib, "true", 0, 0, {}, boolean,
         [](CallContext&, Args&) -> Result<Sequence> { return boolean_result(true); });
  define(lib, "false", 0, 0, {}, boolean,
         [](CallContext&, Args&) -> Result<Sequence> { return boolean_result(false); });
  define(lib, "boolean", 1, 1, {items()}, boolean,
         [](CallContext&, Args& args) -> Result<Sequence> {
           // A sequence without an effective boolean value makes this return the error, so neither
           // boolean nor not turns such input into false.
           TRY_ASSIGN(bool b, effective_boolean_value(args[0]));
           return boolean_result(b);
         });
  define(lib, "not", 1, 1, {items()}, boolean, [](CallContext&, Args& args) -> Result<Sequence> {
    TRY_ASSIGN(bool b, effective_boolean_value(args[0]));
    return boolean_result(!b);
  });
}

}  // namespace xpath::functions
