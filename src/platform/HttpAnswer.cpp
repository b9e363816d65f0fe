#include "platform/HttpAnswer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "crypto/Ascii.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::platform::HttpAnswer {
namespace {

using State = Reading::State;

constexpr std::size_t kMaxChunkLine = 1024;

Reading ending(State state) {
  Reading reading;
  reading.state = state;
  return reading;
}

Reading wholeAnswer(int status, std::size_t bodyAt, std::size_t bodySize) {
  Reading reading = ending(State::whole);
  reading.status = status;
  reading.bodyAt = bodyAt;
  reading.bodySize = bodySize;
  return reading;
}

// Line is one line of the answer, without its line end ("\r\n", or a lone
// "\n"), and where the next one starts.
struct Line {
  std::string_view text;
  std::size_t next = 0;
};

// lineAt gives the line that starts at `at` and ends within `within`, or
// nothing when its end is not there.
std::optional<Line> lineAt(std::string_view within, std::size_t at) {
  const std::size_t end = within.find('\n', at);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view text = within.substr(at, end - at);
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  return Line{text, end + 1};
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isToken(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// statusOf reads "HTTP/1.<digit> <3 digits>", then nothing or a space and
// the reason.
std::optional<int> statusOf(std::string_view line) {
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ' ||
      !std::all_of(line.begin() + 9, line.begin() + 12, isDigit) || (line.size() > 12 && line[12] != ' ')) {
    return std::nullopt;
  }
  const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  return status >= 100 ? std::optional(status) : std::nullopt;
}

// Head is what one head says of its answer's framing.
struct Head {
  State state = State::partial;  // whole once read up to its blank line
  int status = 0;
  std::size_t end = 0;  // where what follows the head starts
  std::optional<std::uint64_t> length;
  bool chunked = false;
};

// headAt reads the head that starts at `at`; every head ends within the
// first `limits.head` bytes.
Head headAt(std::string_view all, std::size_t at, const Limits& limits) {
  Head head;
  const std::string_view within = all.substr(0, limits.head);
  const auto unended = [&] {
    head.state = all.size() > limits.head ? State::tooLarge : State::partial;
    return head;
  };
  const auto malformed = [&] {
    head.state = State::malformed;
    return head;
  };
  const auto first = lineAt(within, at);
  if (!first) {
    return unended();
  }
  const auto status = statusOf(first->text);
  if (!status) {
    return malformed();
  }
  head.status = *status;
  for (at = first->next;;) {
    const auto line = lineAt(within, at);
    if (!line) {
      return unended();
    }
    at = line->next;
    if (line->text.empty()) {
      head.state = State::whole;
      head.end = at;
      return head;
    }
    // A folded line (starting with a space) has no name, and is refused.
    const std::size_t colon = line->text.find(':');
    const std::string_view name = line->text.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() || !std::all_of(name.begin(), name.end(), isToken)) {
      return malformed();
    }
    const std::string_view value = trimmed(line->text.substr(colon + 1));
    const std::string lower = crypto::asciiLower(name);
    if (lower == "content-length") {
      const auto length = Decimal::readUnsigned(value);
      if (!length || (head.length && *head.length != *length)) {
        return malformed();
      }
      head.length = length;
    } else if (lower == "transfer-encoding") {
      // Only chunked is read: no other coding was asked for.
      for (std::size_t from = 0; from <= value.size();) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        const std::string_view coding = trimmed(value.substr(from, comma - from));
        if (!coding.empty() && crypto::asciiLower(coding) != "chunked") {
          return malformed();
        }
        from = comma + 1;
      }
      head.chunked = true;
    }
  }
}

// hexOf reads one to sixteen hex digits.
std::optional<std::uint64_t> hexOf(std::string_view text) {
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const char lower = crypto::asciiLower(c);
    const int digit = isDigit(c) ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// chunks reads a chunked body from `at` up to its last chunk and the
// trailers after it. With `together` (only once the body is known to be
// whole) it moves each chunk's data to follow the one before, from `at`
// on: data only ever moves back, over framing already read.
Reading chunks(std::span<std::uint8_t> received, std::size_t at, bool ended, const Limits& limits, bool together) {
  const std::string_view all(reinterpret_cast<const char*>(received.data()), received.size());
  const std::size_t bodyAt = at;
  std::size_t size = 0;
  const auto more = [ended] { return ending(ended ? State::cutShort : State::partial); };
  for (;;) {
    const auto line = lineAt(all.substr(0, std::min(all.size(), at + kMaxChunkLine)), at);
    if (!line) {
      return all.size() - at >= kMaxChunkLine ? ending(State::malformed) : more();
    }
    // A chunk's extensions are not read.
    const auto chunk = hexOf(trimmed(line->text.substr(0, line->text.find(';'))));
    if (!chunk) {
      return ending(State::malformed);
    }
    if (*chunk > limits.body - size) {
      return ending(State::tooLarge);
    }
    at = line->next;
    if (*chunk == 0) {
      const std::size_t trailersAt = at;
      for (;;) {
        const auto trailer = lineAt(all.substr(0, std::min(all.size(), trailersAt + limits.head)), at);
        if (!trailer) {
          return all.size() - trailersAt >= limits.head ? ending(State::tooLarge) : more();
        }
        at = trailer->next;
        if (trailer->text.empty()) {
          return wholeAnswer(0, bodyAt, size);
        }
      }
    }
    const auto length = static_cast<std::size_t>(*chunk);
    if (all.size() - at < length) {
      return more();
    }
    if (together) {
      std::memmove(received.data() + bodyAt + size, received.data() + at, length);
    }
    size += length;
    at += length;
    // The chunk's data ends with a line end of its own.
    if (at < all.size() && all[at] == '\r') {
      ++at;
    }
    if (at >= all.size()) {
      return more();
    }
    if (all[at] != '\n') {
      return ending(State::malformed);
    }
    ++at;
  }
}

}  // namespace

Reading read(std::span<std::uint8_t> received, bool ended, const Limits& limits) {
  const std::string_view all(reinterpret_cast<const char*>(received.data()), received.size());
  for (std::size_t at = 0;;) {
    const Head head = headAt(all, at, limits);
    if (head.state == State::partial) {
      return ending(ended ? State::cutShort : State::partial);
    }
    if (head.state != State::whole) {
      return ending(head.state);
    }
    if (head.status < 200) {
      if (head.status == 101) {
        return ending(State::malformed);  // no other protocol was asked for
      }
      at = head.end;  // an interim answer, with no body
      continue;
    }
    if (head.status == 204 || head.status == 304) {
      return wholeAnswer(head.status, head.end, 0);
    }
    const std::size_t available = all.size() - head.end;
    if (head.chunked) {
      Reading reading = chunks(received, head.end, ended, limits, false);
      if (reading.state == State::whole) {
        reading = chunks(received, head.end, ended, limits, true);
        reading.status = head.status;
      }
      return reading;
    }
    if (head.length) {
      if (*head.length > limits.body) {
        return ending(State::tooLarge);
      }
      const auto length = static_cast<std::size_t>(*head.length);
      if (available < length) {
        return ending(ended ? State::cutShort : State::partial);
      }
      return wholeAnswer(head.status, head.end, length);
    }
    // Framed by the end of the connection.
    if (available > limits.body) {
      return ending(State::tooLarge);
    }
    return ended ? wholeAnswer(head.status, head.end, available) : ending(State::partial);
  }
}

}  // namespace vellacort::platform::HttpAnswer
