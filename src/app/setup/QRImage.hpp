#pragma once
// QRImage draws the pairing link as a picture for the setup window's pair
// screen, from the same modules the service's terminal code is drawn from,
// so a phone that reads one reads the other. Every module is a whole number
// of pixels, with no smoothing, so a camera sees sharp edges at any size the
// screen frames it to. Pure; callable from any thread that may make a QImage.
#include <optional>
#include <string_view>

#include <QImage>

#include "service/client/QR.hpp"

namespace vellacort::app::QRImage {

// make is the QR code of `text` as a square image whose side is a whole
// multiple of the code's module count, at most `side` pixels unless `side`
// is smaller than that count (then each module is one pixel); nothing when
// no code could be made.
std::optional<QImage> make(std::string_view text, double side);

// draw is the same picture of given modules; nothing for no rows.
std::optional<QImage> draw(const service::QR::Matrix& modules, double side);

}  // namespace vellacort::app::QRImage
