/*
 * Each overload writes one value to the stream GoogleTest hands it, and sits in the namespace of
 * the type it prints, since GoogleTest finds PrintTo by argument-dependent lookup: global for Qt's
 * types, vellacort::app for the app's.
 */
#pragma once
// AppPrinters teach GoogleTest to print the app's Qt texts and model values,
// so a failed comparison shows the texts instead of their bytes.
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

#include "app/core/PairingState.hpp"
#include "app/core/Spot.hpp"
#include "app/core/Trial.hpp"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// The separator carries the inner quotes and the ends are added after, so a and b print as ["a",
// "b"].
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '[' << texts.join("\", \"").prepend('"').append('"').toStdString() << ']';
}

namespace vellacort::app {

// The kind prints as its enumerator's number, not its name.
inline void PrintTo(const Trial& trial, std::ostream* out) {
  *out << "Trial{kind " << static_cast<int>(trial.kind) << ", id " << trial.id.toStdString() << ", asked "
       << trial.askedAt << ", expires " << trial.expiresAt << ", seconds " << trial.seconds << ", \""
       << trial.text.toStdString() << "\"}";
}

// The refused mark appears only when the flag is set.
inline void PrintTo(const PairingState& pairing, std::ostream* out) {
  *out << "PairingState{kind " << static_cast<int>(pairing.kind) << ", " << pairing.url.toStdString() << ", code "
       << pairing.code.toStdString() << ", phone " << pairing.phone.toStdString() << ", ended "
       << pairing.ended.toStdString() << (pairing.refused ? " (refused)" : "") << "}";
}

inline void PrintTo(const Spot& spot, std::ostream* out) {
  *out << "Spot{" << Spot::name(spot.pane).toStdString() << ", " << Spot::name(spot.section).toStdString() << "}";
}

}  // namespace vellacort::app
