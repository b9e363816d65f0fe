#pragma once
// QR draws the pairing link as a QR code a phone's camera can read off a
// terminal: `matrix` gives the code's dark and light modules (libqrencode,
// the text's UTF-8 bytes in byte mode, error correction level M), and
// `render` draws them two module rows per line with half-block characters,
// black on bright white, inside a light quiet zone. The "pair" command
// prints the rendered code, an empty line and the link itself.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service::QR {

// Matrix is a QR code's modules, top row first, left module first; true is
// dark. All rows have the same length.
using Matrix = std::vector<std::vector<bool>>;

// kFallback is what render gives when no code could be made; the caller
// prints the link below it anyway.
inline constexpr std::string_view kFallback = "(could not draw a QR \u2014 the URL is below)";

// matrix gives the modules of the QR code of `text`, without a margin, or
// nothing when the encoder fails (a text too long for any version, say).
std::optional<Matrix> matrix(std::string_view text);

// render gives the terminal text of the QR code of `text` with `quiet`
// light modules on every side (a negative `quiet` counts as 0).
std::string render(std::string_view text, int quiet);
// draw renders a given matrix the same way; nothing gives kFallback.
std::string draw(const std::optional<Matrix>& modules, int quiet);

}  // namespace vellacort::service::QR
