/*
 * Runs the two readers of a record's JSON text, read and outline, over the same bytes and fails
 * wherever they part. One test writes a record through text and reads it back both ways. The other
 * sends a table of well-formed and broken texts through agreement, most of them built by record
 * around a long body. Each case thus checks two things: that the readers agree, and that their
 * shared verdict is the one the table expects.
 */
#include "platform/DirCloudRecordFile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::platform {
namespace {

namespace RecordFile = DirCloudRecordFile;

// agreement checks that the outline of `text` is what a whole read gives,
// less the long texts; it gives whether the text is a record.
bool agreement(const std::string& text) {
  const auto whole = RecordFile::read(text, "n");
  const auto outline = RecordFile::outline(text, "n");
  // A split verdict fails here even in a case that expects false: the value returned below is
  // false as soon as either reader refuses.
  EXPECT_EQ(whole.has_value(), outline.has_value());
  // EXPECT_EQ does not stop the function, so this keeps the dereferences below off an empty
  // optional.
  if (!whole || !outline) {
    return false;
  }
  EXPECT_EQ(whole->seq, outline->seq);
  EXPECT_EQ(whole->created, outline->created);
  // One direction: the outline may leave a field out, but may not invent one or alter its value,
  // so a shortened text fails here.
  for (const auto& [key, value] : outline->record.fields) {
    const auto found = whole->record.fields.find(key);
    EXPECT_TRUE(found != whole->record.fields.end() && found->second == value) << key;
  }
  for (const auto& [key, value] : whole->record.fields) {
    const auto* text = std::get_if<std::string>(&value);
    // The other direction: a field may be missing only if its key or its text is over 170 bytes.
    // "kind":"call" must be there, a body of 2000 bytes need not be, and a number, for which
    // get_if gives null, is excused only by a long key.
    if (key.size() <= 170 && (text == nullptr || text->size() <= 170)) {
      EXPECT_EQ(1u, outline->record.fields.count(key)) << key;
    }
  }
  if (whole->record.recordType.size() <= 170) {
    EXPECT_EQ(whole->record.recordType, outline->record.recordType);
  }
  return true;
}

// The body goes into the JSON unescaped, so a case can put escapes, control bytes or broken UTF-8
// there exactly as a reader would meet them.
std::string record(const std::string& body, const std::string& extra = "") {
  return R"({"created":3,"fields":{"at":1.5,"body":")" + body + R"(","kind":"call","pair":"p")" + extra +
         R"(},"origin":"host:1","seq":7,"type":"Envelope"})";
}

TEST(DirCloudRecordFileTest, AnOutlineIsTheWholeReadLessItsLongTexts) {
  const CloudDatabaseRecord written{"Envelope", "n", {{"body", std::string(5000, 'b')}, {"pair", "p"}, {"at", 2.5}}};
  const auto outline = RecordFile::outline(RecordFile::text(written, 9, 4, "me"), "n");
  // ASSERT rather than EXPECT, because the lines below dereference the outline.
  ASSERT_TRUE(outline);
  EXPECT_EQ(9u, outline->seq);
  EXPECT_EQ(4u, outline->created);
  EXPECT_EQ("me", outline->origin);
  EXPECT_EQ("Envelope", outline->record.recordType);
  // Comparing the whole map proves that the 5000-byte body is gone altogether, not kept in part.
  EXPECT_EQ((std::map<std::string, CloudFieldValue>{{"pair", "p"}, {"at", 2.5}}), outline->record.fields);
  EXPECT_EQ(written, RecordFile::read(RecordFile::text(written, 9, 4, "me"), "n")->record);
}

// Whatever the bytes, the outline takes a text for a record exactly when a
// whole read does: the long strings it passes over are checked as the JSON
// reader checks them.
TEST(DirCloudRecordFileTest, TheOutlineAndTheWholeReadAcceptTheSameTexts) {
  // Far over the 170 bytes that agreement insists on, so whatever a case appends lies at the end
  // of a string the outline may pass over.
  const std::string kLong(2000, 'x');
  const struct {
    const char* what;
    std::string text;
    bool isRecord;
  } kCases[] = {
      {"a record with a long body", record(kLong), true},
      {"escapes in a long body", record(kLong + R"(\u00e9\ud83d\ude00\n\"\\\/)"), true},
      {"UTF-8 in a long body", record(kLong + "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"), true},
      {"a lone low surrogate", record(kLong + R"(\ude00)"), false},
      {"a high surrogate alone", record(kLong + R"(\ud83dx)"), false},
      {"a high surrogate and no low one", record(kLong + R"(\ud83d\u0041)"), false},
      {"a short \\u", record(kLong + R"(\u12)"), false},
      {"an unknown escape", record(kLong + R"(\x)"), false},
      {"a control byte", record(kLong + "\x01"), false},
      {"DEL", record(kLong + "\x7f"), true},
      {"an overlong encoding", record(kLong + "\xc0\x80"), false},
      {"an encoded surrogate", record(kLong + "\xed\xa0\x80"), false},
      {"past U+10FFFF", record(kLong + "\xf4\x90\x80\x80"), false},
      {"a lead byte cut short", record(kLong + "\xe2\x9c"), false},
      {"a stray continuation", record(kLong + "\x80"), false},
      {"a long string never closed", R"({"seq":1,"fields":{},"type":"t","x":")" + kLong, false},
      {"a NUL ends the input", record(kLong) + std::string("\0", 1) + "\"" + kLong + "\x01", true},
      {"a byte order mark", "\xef\xbb\xbf" + record(kLong), true},
      {"seq written twice", R"({"seq":"x","fields":{},"type":"t","seq":4})", true},
      {"seq last no number", R"({"seq":4,"fields":{},"type":"t","seq":"x"})", false},
      {"fields written twice", R"({"seq":4,"fields":{"a":"1"},"type":"t","fields":{"b":2}})", true},
      {"fields last no object", R"({"seq":4,"fields":{"a":"1"},"type":"t","fields":[]})", false},
      {"a field last no text", R"({"seq":4,"fields":{"a":"1","a":true},"type":"t"})", true},
      {"a field nested", R"({"seq":4,"fields":{"a":{"b":"c"},"d":[1,"e"]},"type":"t"})", true},
      {"a long type", R"({"seq":4,"fields":{},"type":")" + kLong + R"("})", true},
      {"a long key", R"({"seq":4,"fields":{")" + kLong + R"(":"v"},"type":"t"})", true},
      {"a long origin", R"({"seq":4,"fields":{},"type":"t","origin":")" + kLong + R"("})", true},
      {"a seq that is no whole number", R"({"seq":4.0,"fields":{},"type":"t"})", false},
      {"a negative seq", R"({"seq":-4,"fields":{},"type":"t"})", false},
      {"a seq past 64 bits", R"({"seq":18446744073709551616,"fields":{},"type":"t"})", false},
      {"an array", "[" + record(kLong) + "]", false},
      {"junk after it", record(kLong) + "x", false},
      {"countless short fields",
       [] {
         // Gives "f0":1,"f1":1 and so on up to f19999. The finished text is well-formed JSON, yet
         // both readers must refuse it.
         std::string fields;
         for (int i = 0; i < 20000; ++i) {
           fields += (i == 0 ? "" : ",") + std::string("\"f") + std::to_string(i) + "\":1";
         }
         return R"({"seq":4,"type":"t","fields":{)" + fields + "}}";
       }(),
       false},
  };
  for (const auto& c : kCases) {
    // Names the case in failures raised inside agreement, which is handed only the text.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.isRecord, agreement(c.text));
  }
}

}  // namespace
}  // namespace vellacort::platform
