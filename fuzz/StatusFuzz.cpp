// Feeds arbitrary bytes, read as the JSON of a "status" reply, to the app's
// reader of the service's status: it never fails, and what it says of the
// service's journal is nothing while the journal writes, else one line that
// carries no control character of the reply's; an answer not read whole
// is said as such, and one read whole is not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "app/core/Status.hpp"
#include "kit/JsonReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vellacort::fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json reply;
  try {
    reply = vellacort::kit::JsonReader::read(text, {.maxDepth = 16, .maxValues = 10000});
  } catch (const vellacort::kit::JsonReadError&) {
    return 0;
  }
  const vellacort::app::Status status = vellacort::app::Status::from(reply);
  check(status.running);
  const QString sentence = status.journalSentence();
  check(sentence.isEmpty() == status.journalTrouble.isEmpty());
  for (const QChar c : sentence) {
    check(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c.unicode() >= 0x20);
  }
  check(status.journalLinesLost >= 0);
  check(status.unreadSentence().isEmpty() == !status.unread);
  return 0;
}
