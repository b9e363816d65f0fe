#pragma once
// Spot is a place in the main window: one of its three panes, and the
// settings pane's section (kept while another pane shows, so settings opens
// where it was left). The navigation history is a list of spots.
// A plain value.
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace vellacort::app {

struct Spot {
  Q_GADGET
  Q_PROPERTY(Pane pane MEMBER pane)
  Q_PROPERTY(Section section MEMBER section)

 public:
  enum class Pane { home, secrets, settings };
  Q_ENUM(Pane)
  enum class Section { devices, mcp, customization, service };
  Q_ENUM(Section)

  // kPanes and kSections list every case in order.
  static constexpr std::array<Pane, 3> kPanes = {Pane::home, Pane::secrets, Pane::settings};
  static constexpr std::array<Section, 4> kSections = {Section::devices, Section::mcp, Section::customization,
                                                       Section::service};

  Pane pane = Pane::home;
  Section section = Section::devices;

  // name is a pane's or a section's raw text: "home", "mcp", ...
  static QString name(Pane pane);
  static QString name(Section section);
  // paneNamed and sectionNamed read a raw text back, exactly, or nothing.
  static std::optional<Pane> paneNamed(std::string_view name);
  static std::optional<Section> sectionNamed(std::string_view name);

  friend bool operator==(const Spot&, const Spot&) = default;
};

}  // namespace vellacort::app
