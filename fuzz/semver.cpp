// Versions from arbitrary bytes: up to three candidates separated by line feeds. Whatever
// parses must print back to exactly its text, and the order must be a strict total order
// (antisymmetric, transitive, equal only for identical texts) that refines SemVer precedence.
#include "base/semver.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using larkspire::base::SemVer;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "semver fuzz: %s\n", what);
    std::abort();
  }
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  while (texts.size() < 2) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    texts.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  texts.push_back(rest);

  std::vector<SemVer> versions;
  std::vector<std::string_view> parsed_texts;
  for (const std::string_view text : texts) {
    auto version = SemVer::parse(text);
    if (!version) {
      require(!version.error().message().empty(), "a refusal without message");
      continue;
    }
    require(version->to_string() == text, "the text does not print back");
    versions.push_back(*version);
    parsed_texts.push_back(text);
  }

  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      const SemVer& a = versions[i];
      const SemVer& b = versions[j];
      const std::strong_ordering order = a <=> b;
      require(order == reversed(b <=> a), "not antisymmetric");
      require(std::is_eq(order) == (parsed_texts[i] == parsed_texts[j]), "equal without same text");
      const std::weak_ordering precedence = larkspire::base::compare_precedence(a, b);
      require(
          std::is_neq(precedence) || (a.major() == b.major() && a.minor() == b.minor() &&
                                      a.patch() == b.patch() && a.pre_release() == b.pre_release()),
          "precedence too coarse");
      if (std::is_neq(precedence)) {
        require(precedence == std::weak_ordering(order), "the order contradicts precedence");
      }
      for (std::size_t k = 0; k < versions.size(); ++k) {
        const SemVer& c = versions[k];
        if (a <= b && b <= c) require(a <= c, "not transitive");
      }
    }
  }
  return 0;
}
