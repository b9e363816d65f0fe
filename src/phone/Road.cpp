/*
 * Converts the phone's connection state to and from its stored word and gives the sentence shown
 * for it.
 */
#include "phone/Road.hpp"

namespace vellacort::phone {

std::string_view toString(Road road) {
  switch (road) {
    case Road::home:
      return "home";
    case Road::away:
      return "away";
    case Road::gone:
      return "gone";
  }
  // Reached only by a value outside the enumerators, which is then treated as out of reach.
  return "gone";
}

std::optional<Road> parseRoad(std::string_view text) {
  // Reading goes through toString, so both directions share one spelling. A new state must be
  // added to this list to be readable.
  for (const Road road : {Road::home, Road::away, Road::gone}) {
    if (toString(road) == text) {
      return road;
    }
  }
  return std::nullopt;
}

bool reachable(Road road) { return road != Road::gone; }

std::string_view sentence(Road road, bool hasCloud) {
  switch (road) {
    case Road::home:
      return "at home, on your network";
    case Road::away:
      return "away, through the cloud folder";
    case Road::gone:
      return hasCloud ? "not answering" : "only on your own network";
  }
  return "not answering";
}

}  // namespace vellacort::phone
