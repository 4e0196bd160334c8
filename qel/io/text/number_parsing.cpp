#include "qel/io/text/number_parsing.h"

namespace qel::IO {

// The standard conversions throw std::invalid_argument and std::out_of_range;
// every exception, whatever it is, becomes the failure value.

double safeS2D(const std::string& text) noexcept {
  try {
    return std::stod(text);
  } catch (...) {
    return -1.0;
  }
}

int safeS2I(const std::string& text) noexcept {
  try {
    return std::stoi(text, nullptr, 10);
  } catch (...) {
    return -1;
  }
}

long long safeS2LL(const std::string& text) noexcept {
  try {
    return std::stoll(text, nullptr, 10);
  } catch (...) {
    return -1;
  }
}

}  // namespace qel::IO
