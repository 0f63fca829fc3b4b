#include "xslt/format_double.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

namespace xslt {
namespace {

using xpath::Decimal;

Decimal times_power_of_ten(const mpz_class& mantissa, int power) {
  mpz_class factor;
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(power));
  return Decimal::from_mpz(mantissa * factor, 0);
}

// The reference processor turns a double into a decimal through Java's Double.toString.
// That prints integral values below 2^63 from their exact value, rounding away only the
// low digits a large power of two makes insignificant, so it may give more digits than
// the shortest form. nullopt for all other values.
std::optional<Decimal> java_integral_decimal(double d) {
  const auto bits = std::bit_cast<uint64_t>(d);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased_exponent == 0) return std::nullopt;
  const int exponent = biased_exponent - 1023;
  const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int fraction_bits = 53 - std::countr_zero(significand);
  if (exponent > 62 || exponent < -21 || fraction_bits - exponent - 1 > 0) return std::nullopt;
  uint64_t value = exponent >= 52 ? significand << (exponent - 52) : significand >> (52 - exponent);
  static constexpr int kInsignificantDigits[] = {
      0,  0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,
      6,  6,  7,  7,  7,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11, 11, 12, 12, 12, 12,
      13, 13, 13, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 19};
  const int power_of_two = exponent - 54;
  const int dropped = power_of_two > 1 && power_of_two < static_cast<int>(std::size(kInsignificantDigits))
                          ? kInsignificantDigits[power_of_two]
                          : 0;
  if (dropped > 0) {
    uint64_t scale = 1;
    for (int i = 0; i < dropped; ++i) scale *= 10;
    const uint64_t residue = value % scale;
    value = value / scale + (residue >= scale / 2 ? 1 : 0);
  }
  return times_power_of_ten(mpz_class(std::to_string(value), 10), dropped);
}

// Other doubles go through their shortest round-tripping decimal form, as Java's
// conversion yields for them.
Decimal shortest_decimal(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  // d.ddd x 10^exponent == digits x 10^(exponent - (digits - 1))
  const int shift = exponent - static_cast<int>(digits.size() - 1);
  mpz_class mantissa(digits, 10);
  if (shift >= 0) return times_power_of_ten(mantissa, shift);
  return Decimal::from_mpz(mantissa, -shift);
}

}  // namespace

Decimal decimal_of_double(double d) {
  if (auto integral = java_integral_decimal(d)) return *integral;
  return shortest_decimal(d);
}

}  // namespace xslt
