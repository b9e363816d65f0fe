#pragma once
// AnswerHead reads the head of an upstream's answer to a brokered call, a
// line at a time as libcurl's header callback hands them over, and reads
// it as libcurl does, so what the redaction is told about the body (its
// range, its type) is what libcurl acted on:
// - a head begins with its status line, first and after an interim (1xx)
//   answer's head; only the final answer's headers are kept. Anywhere else
//   a line that looks like a status line is a header line, and never makes
//   the headers before it forgotten;
// - names come lower-case, a repeated header joined with ", ", a folded
//   line joined to its header with a space;
// - cookies are dropped, with their folded lines;
// - the content and transfer codings are dropped, since libcurl decodes
//   the body; a coding named where libcurl reads none (blanks around its
//   name, the coding on a folded line) stops the head, as the body would
//   come in a coding nobody names.
// Bounded: every line and byte of the call's heads counts against the
// caps, interim answers' and trailers' too.
//
// One per call, on the calling thread; CurlUpstream feeds it.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vellacort::service {

class AnswerHead {
 public:
  // Caps are the most header lines (status and blank lines aside) and the
  // most bytes the call's heads may hold, all of them together.
  struct Caps {
    std::size_t lines = 0;
    std::size_t bytes = 0;
  };

  explicit AnswerHead(Caps caps) : caps_(caps) {}

  // take reads one line with its line ending, and gives whether the call
  // may go on: false once the heads pass the caps (over) or a coding was
  // named where libcurl reads none (codingUnread); later lines are ignored.
  bool take(std::string_view line);

  bool over() const { return over_; }
  bool codingUnread() const { return codingUnread_; }
  // headers are the final answer's headers so far.
  const std::map<std::string, std::string>& headers() const { return headers_; }
  std::map<std::string, std::string> takeHeaders() { return std::move(headers_); }

 private:
  // What a folded line continues: the header it joins (last_), a cookie or
  // a coding, or nothing.
  enum class Last { none, kept, cookie, coding };

  const Caps caps_;
  std::map<std::string, std::string> headers_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
  Last last_ = Last::none;
  std::string lastHeader_;
  bool headBegins_ = true;  // the next line is a status line
  bool interim_ = false;    // the head being read is an interim answer's
  bool over_ = false;
  bool codingUnread_ = false;
};

}  // namespace vellacort::service
