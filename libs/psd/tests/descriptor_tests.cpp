/*
 * Tests the descriptor reader on byte streams put together by the builder helpers. The inputs are
 * one descriptor with every item type the builder writes plus a hand-made list, each truncated
 * prefix, deep nesting, an unknown type tag, an item count far beyond the data, and ids holding
 * bytes above 0x7F. The JSON conversion is checked alongside, since its text must be valid UTF-8.
 */
#include <gtest/gtest.h>

#include "psd_builder.hpp"
#include "tintwerk/psd/descriptor.hpp"

using namespace tintwerk::psd;
using namespace psdtest;

TEST(Descriptor, ReadsTypedItems) {
  Bytes inner = descriptor("RGBC", {itemDouble("Rd  ", 255), itemDouble("Grn ", 128), itemDouble("Bl  ", 0)});
  Bytes list;
  // The list is written by hand: key, the "VlLs" type, a count of 2, then each element as a type
  // tag plus value, with no key.
  descId(list, "Lst ");
  str(list, "VlLs");
  be32(list, 2);
  str(list, "long");
  be32(list, 5);
  str(list, "TEXT");
  unicode(list, u"x\u00e9");
  // "longKeyName" has 11 characters, so descId writes its length instead of the zero prefix used
  // for four-character ids.
  Bytes d = descriptor("null", {itemObject("Clr ", inner), itemUnit("Angl", "#Ang", 90.5), itemLong("Scl ", -3),
                                itemBool("Dthr", true), itemText("Nm  ", u"Caf\u00e9"),
                                itemEnum("Type", "GrdT", "Lnr "), itemDouble("longKeyName", 0.25), list});
  // used receives the bytes consumed, and it must equal the whole buffer, so nothing is left
  // unread.
  std::size_t used = 0;
  auto r = readDescriptor(d, &used);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(used, d.size());
  EXPECT_EQ(r->class_id, "null");
  ASSERT_NE(r->object("Clr "), nullptr);
  EXPECT_EQ(r->object("Clr ")->class_id, "RGBC");
  EXPECT_EQ(r->object("Clr ")->number("Grn "), 128.0);
  EXPECT_EQ(r->find("Angl")->unit, "#Ang");
  EXPECT_EQ(r->number("Angl"), 90.5);
  EXPECT_EQ(r->number("Scl "), -3.0);
  EXPECT_TRUE(r->find("Dthr")->boolean);
  // The UTF-16 text comes back as UTF-8, with é becoming C3 A9.
  EXPECT_EQ(r->text("Nm  "), "Caf\xc3\xa9");
  // For an enum, the type id lands in unit and the value in text.
  EXPECT_EQ(r->find("Type")->unit, "GrdT");
  EXPECT_EQ(r->text("Type"), "Lnr ");
  EXPECT_EQ(r->number("longKeyName"), 0.25);
  ASSERT_EQ(r->find("Lst ")->list.size(), 2u);
  EXPECT_EQ(r->find("Lst ")->list[1].text, "x\xc3\xa9");

  auto j = toJson(*r);
  EXPECT_EQ(j["_class"], "null");
  EXPECT_EQ(j["Clr "]["Rd  "], 255.0);
  EXPECT_EQ(j["Angl"]["unit"], "#Ang");
  EXPECT_EQ(j["Type"]["value"], "Lnr ");
}

TEST(Descriptor, EveryTruncationFailsCleanly) {
  Bytes d = descriptor("null", {itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", 1)})),
                                itemText("Nm  ", u"abc"), itemEnum("Type", "GrdT", "Lnr ")});
  // Every prefix, from 0 bytes to one byte short, must give kDescriptorTruncated rather than any
  // other error.
  for (std::size_t n = 0; n < d.size(); ++n) {
    auto r = readDescriptor(std::span<const std::uint8_t>(d.data(), n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), kDescriptorTruncated) << n;
  }
}

TEST(Descriptor, DeepNestingIsRefused) {
  Bytes d = descriptor("leaf", {});
  // The loop wraps the leaf 100 times, which gives 101 nested descriptors.
  for (int i = 0; i < 100; ++i) d = descriptor("node", {itemObject("next", d)});
  auto r = readDescriptor(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDescriptorTooDeep);
}

TEST(Descriptor, UnknownTypeIsRefused) {
  Bytes item;
  descId(item, "abcd");
  str(item, "zzzz");
  auto r = readDescriptor(descriptor("null", {item}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDescriptorBadType);
}

TEST(Descriptor, HugeItemCountDoesNotAllocate) {
  Bytes d;
  // Name, class id and a count of 0xFFFFFFFF with no items after them; the reader must report
  // truncation instead of sizing storage from the count.
  unicode(d, u"");
  descId(d, "null");
  be32(d, 0xFFFFFFFF);
  auto r = readDescriptor(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDescriptorTruncated);
}

TEST(Descriptor, IdsAndUnitsWithHighBytesBecomeValidText) {
  // Ids are raw bytes in a file; as JSON text they must be valid UTF-8, or writing the JSON out
  // (a layer's adjustment record, a thumbnail's cache key) throws.
  Bytes d = descriptor("n\xABll", {itemDouble("LUT\xAB", 1), itemUnit("Angl", "#\xE9ng", 2)});
  auto r = readDescriptor(d);
  ASSERT_TRUE(r) << r.error();
  // Each byte above 0x7F becomes a two-byte UTF-8 sequence: 0xAB turns into C2 AB and 0xE9 into C3
  // A9.
  EXPECT_EQ(r->class_id, "n\xC2\xABll");
  EXPECT_EQ(r->number("LUT\xC2\xAB"), 1.0);
  EXPECT_EQ(r->find("Angl")->unit, "#\xC3\xA9ng");
  // The expected text lists keys in byte order, so "_class" (0x5F) comes after "Angl" and "LUT".
  EXPECT_EQ(toJson(*r).dump(), "{\"Angl\":{\"unit\":\"#\xC3\xA9ng\",\"value\":2.0},\"LUT\xC2\xAB\":1.0,\"_class\":\"n\xC2\xABll\"}");
}
