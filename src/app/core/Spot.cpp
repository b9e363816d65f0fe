/*
 * Turns panes and sections into their raw texts and back through two name tables, one indexed by a
 * case's number, the other way searched in order.
 */
#include "app/core/Spot.hpp"

namespace vellacort::app {

namespace {

// Each name sits at its case's number in Pane, so the two must be reordered together.
constexpr std::array<const char*, 3> kPaneNames = {"home", "secrets", "settings"};
constexpr std::array<const char*, 4> kSectionNames = {"devices", "mcp", "customization", "service"};

template <typename Case, std::size_t N>
std::optional<Case> named(const std::array<const char*, N>& names, std::string_view name) {
  for (std::size_t index = 0; index < N; ++index) {
    if (name == names[index]) {
      // The index is the case: "mcp" matches at 1, which is Section::mcp.
      return static_cast<Case>(index);
    }
  }
  return std::nullopt;
}

}  // namespace

// A number outside the table makes at() throw.
QString Spot::name(Pane pane) { return QString::fromLatin1(kPaneNames.at(static_cast<std::size_t>(pane))); }

QString Spot::name(Section section) { return QString::fromLatin1(kSectionNames.at(static_cast<std::size_t>(section))); }

std::optional<Spot::Pane> Spot::paneNamed(std::string_view name) { return named<Pane>(kPaneNames, name); }

std::optional<Spot::Section> Spot::sectionNamed(std::string_view name) { return named<Section>(kSectionNames, name); }

}  // namespace vellacort::app
