// The body of a multi-line reply, decoded byte for byte, whatever pieces the bytes arrive in.
#include <gtest/gtest.h>

#include "mail/pop3/Pop3Multiline.h"

namespace {

// One case: the bytes on the wire and how the decoder must divide them between this reply's body
// and the next reply.
struct Framing {
  const char* name;
  QByteArray wire;      // what follows the positive reply line
  QByteArray body;      // what the reply carries
  QByteArray leftover;  // what belongs to the next reply
};
// GoogleTest finds this by the argument's namespace and shows the case's name instead of a dump of
// the struct's bytes.
void PrintTo(const Framing& framing, std::ostream* out) {
  *out << framing.name;
}

// The size is given because a QByteArray made from a plain C string stops at the first NUL, which
// would cut the NulBytesKept case after "a".
QByteArray bytes(const char* text, size_t size) {
  return QByteArray(text, static_cast<qsizetype>(size));
}

// Feeds the wire in pieces of the given size; returns the body and what was not used.
std::pair<QByteArray, QByteArray> decodeInPieces(const QByteArray& wire, qsizetype piece) {
  TMultilineDecoder decoder;
  qsizetype used = 0;
  while (used < wire.size() && !decoder.done()) {
    const qsizetype size = std::min(piece, wire.size() - used);
    // feed() says how many bytes it used, which is fewer than offered when the end line lies
    // inside the piece. Advancing by that number leaves the rest for the next reply.
    used += decoder.feed(wire.constData() + used, size);
  }
  EXPECT_TRUE(decoder.done());
  return {decoder.take(), wire.mid(used)};
}

class MultilineFraming : public ::testing::TestWithParam<Framing> {};

// Pieces of one byte part every CR from its LF and every dot from what follows. In
// NextReplyStaysUnread, the first piece of seven holds the end line and a "+": six bytes are used,
// and the "+" is left over.
TEST_P(MultilineFraming, GivesTheBodyByteForByteInAnyPieces) {
  const Framing& framing = GetParam();
  for (qsizetype piece :
       {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), framing.wire.size()}) {
    const auto [body, leftover] = decodeInPieces(framing.wire, piece);
    EXPECT_EQ(body, framing.body) << "pieces of " << piece;
    EXPECT_EQ(leftover, framing.leftover) << "pieces of " << piece;
  }
}

// A line's first dot is dropped whatever follows it, so "..a" gives ".a" and the unstuffed ".b"
// gives "b". Only a dot directly between two CR LF pairs, or at the very start, ends the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultilineFraming,
    ::testing::Values(
        Framing{"Empty", ".\r\n", "", ""},
        Framing{"PlainLines", "a\r\nb\r\n.\r\n", "a\r\nb\r\n", ""},
        Framing{"StuffedDotsLoseOne", "..a\r\n...\r\n..\r\n.\r\n", ".a\r\n..\r\n.\r\n", ""},
        Framing{"DotOnlyEndsALineOfItsOwn", "a.\r\n.b\r\n.\r\n", "a.\r\nb\r\n", ""},
        Framing{"NulBytesKept", bytes("a\0b\r\n\0\r\n.\r\n", 11), bytes("a\0b\r\n\0\r\n", 8), ""},
        Framing{"LoneLfIsNoLineEnd", "a\n.\r\nb\r\n.\r\n", "a\n.\r\nb\r\n", ""},
        Framing{"LoneCrIsNoLineEnd", "a\r.\r\nb\r\n.\r\n", "a\r.\r\nb\r\n", ""},
        Framing{"DotCrNotFollowedByLf", ".\rx\r\n.\r\n", "\rx\r\n", ""},
        Framing{"DotCrCrLf", ".\r\r\n.\r\n", "\r\r\n", ""},
        Framing{"EightBitBytes", "\xe8\xff\x80\r\n.\r\n", "\xe8\xff\x80\r\n", ""},
        Framing{"NextReplyStaysUnread", "a\r\n.\r\n+OK next\r\n", "a\r\n", "+OK next\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The body is 50 lines of 102 bytes, 5100 against a limit of 1000. size() still tells the full
// 5100, take() gives nothing, and the end line is recognised, so "+OK" stays for the next reply.
TEST(MultilineLimit, ABodyPastTheLimitIsCountedNotKeptAndStillEndsAtItsLine) {
  const QByteArray line(100, 'x');
  QByteArray wire;
  for (int i = 0; i < 50; ++i) wire += line + "\r\n";
  wire += ".\r\n+OK";
  TMultilineDecoder decoder(1000);
  const qsizetype used = decoder.feed(wire.constData(), wire.size());
  EXPECT_TRUE(decoder.done());
  EXPECT_TRUE(decoder.overflowed());
  EXPECT_EQ(decoder.size(), 50 * 102);
  EXPECT_TRUE(decoder.take().isEmpty());
  EXPECT_EQ(wire.mid(used), "+OK");
}

// "abc\r\n" is five bytes: the limit is inclusive, and the end line does not count towards it.
TEST(MultilineLimit, ABodyOfExactlyTheLimitIsKept) {
  TMultilineDecoder decoder(5);
  const QByteArray wire = "abc\r\n.\r\n";
  decoder.feed(wire.constData(), wire.size());
  EXPECT_FALSE(decoder.overflowed());
  EXPECT_EQ(decoder.take(), "abc\r\n");
}

}  // namespace
