// The decimal value the reference processor gives a double when it formats it: the
// digits of Java's Double.toString, which are the shortest round-tripping digits except
// for integral values below 2^63.
#pragma once

#include "xpath/decimal.h"

namespace xslt {

// d is finite and not negative.
xpath::Decimal decimal_of_double(double d);

}  // namespace xslt
