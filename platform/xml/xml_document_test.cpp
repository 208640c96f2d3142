// The XML reader adapter on small documents: navigation, trimmed text, attributes, the tag
// search, and documents that cannot be read.
#include "xml/xml_document.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::writeFile;

class XmlDocumentTest : public ::testing::Test {
 protected:
  // Every call writes the same file and loads it into the one doc_, so each load replaces what the
  // last one read; the failure tests rely on this to check that a failed load leaves no root
  // behind.
  xml::Document::LoadResult load(const std::string& text) {
    std::string path = dir_.file("doc.xml");
    writeFile(path, text);
    return doc_.load(path);
  }
  ScratchDir dir_;
  xml::Document doc_;
};

TEST_F(XmlDocumentTest, NavigatesElementsOnly) {
  // The declaration, comments and the processing instruction are skipped, so only elements are
  // reached by the navigation below.
  ASSERT_EQ(load("<?xml version=\"1.0\"?>\n<!-- c --><Order id=\"7\" n=\"x\">\n"
                 "  <Head>  text \n</Head><!-- c --><?pi x?>\n  <Line><Qty>2</Qty></Line>\n"
                 "  <Line/></Order>")
                .status,
            xml::Document::Status::kLoaded);
  xml::Element order = doc_.root();
  EXPECT_STREQ(order.tag(), "Order");
  EXPECT_TRUE(order.hasChildElements());
  xml::Attribute a = order.firstAttribute();
  ASSERT_TRUE(a);
  EXPECT_STREQ(a.name(), "id");
  EXPECT_STREQ(a.value(), "7");
  EXPECT_STREQ(a.next().name(), "n");
  // A handle past the last attribute tests false; elements past the ends of the tree do the same.
  EXPECT_FALSE(a.next().next());

  xml::Element head = order.firstChild();
  EXPECT_STREQ(head.tag(), "Head");
  // The content "  text \n" is trimmed at both ends to "text".
  EXPECT_EQ(head.text(), "text");
  EXPECT_FALSE(head.hasChildElements());
  xml::Element line = head.nextSibling();
  EXPECT_STREQ(line.tag(), "Line");
  EXPECT_STREQ(line.previousSibling().tag(), "Head");
  EXPECT_STREQ(line.firstChild().tag(), "Qty");
  EXPECT_EQ(line.firstChild().text(), "2");
  EXPECT_STREQ(line.firstChild().parent().tag(), "Line");
  xml::Element last = line.nextSibling();
  // The empty element <Line/> gives empty text, not an absent one.
  EXPECT_EQ(last.text(), "");
  EXPECT_FALSE(last.nextSibling());
  EXPECT_FALSE(order.parent());
  EXPECT_FALSE(head.previousSibling());
}

TEST_F(XmlDocumentTest, TextIsTrimmedAsAWholeAndReferencesAreExpanded) {
  struct Case {
    const char* document;
    const char* text;  // of the root
  };
  // The text is joined from every piece first and then trimmed once: " pre  in  post " keeps the
  // blanks inside the CDATA section but loses the outer ones. Blanks given by character references
  // are trimmed too, while U+00A0 is no XML blank and stays. An ampersand that begins no
  // reference, as in "AT&T", stays as written.
  const Case cases[] = {
      {"<a>x &amp; &#65;&#x42;<![CDATA[<y>]]></a>", "x & AB<y>"},
      {"<a><![CDATA[  in  side\n ]]></a>", "in  side"},
      {"<a>\n  <![CDATA[ x ]]>\n</a>", "x"},
      {"<a> pre <![CDATA[ in ]]> post </a>", "pre  in  post"},
      {"<a>&#32;x&#x20;&#9;&#10;&#13;</a>", "x"},
      {"<a>&#160;x&#xA0;</a>", "\u00A0x\u00A0"},
      {"<a>&lt;![CDATA[ x ]]&gt;</a>", "<![CDATA[ x ]]>"},
      {"<a>AT&T &amp; a & b</a>", "AT&T & a & b"},
      {"<a>&#x1F600;&#233;</a>", "\U0001F600\u00E9"},
      {"<a>x<!-- c -->y</a>", "xy"},
  };
  for (const Case& c : cases) {
    xml::Document::LoadResult r = load(c.document);
    ASSERT_EQ(r.status, xml::Document::Status::kLoaded) << c.document << ": " << r.description;
    EXPECT_EQ(doc_.root().text(), c.text) << c.document;
  }
  // Attribute values follow different rules: the literal newline before "y" becomes a blank, while
  // &#10; and &#x9; keep their characters, giving "<\nx\t y".
  ASSERT_EQ(load("<a v=\"&lt;&#10;x&#x9;\ny\" w='&apos;&quot;'/>").status,
            xml::Document::Status::kLoaded);
  EXPECT_STREQ(doc_.root().firstAttribute().value(), "<\nx\t y")
      << "literal white space in an attribute is a blank; a reference keeps its character";
  EXPECT_STREQ(doc_.root().firstAttribute().next().value(), "'\"");
}

// Every document is read in the character set it declares and handed on as UTF-8.
TEST_F(XmlDocumentTest, DocumentsAreReadInTheirCharacterSet) {
  // Builds UTF-16 from ASCII only: each byte is paired with a zero byte, the zero first for
  // big-endian, with the byte order mark added when `mark` is set.
  auto utf16 = [](const std::string& ascii, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
      out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;      // of the root
    const char* declared;  // what declaredEncoding() gives
  };
  // Wide documents are expected to report an empty declared encoding here, even though they
  // declare "UTF-16".
  const Case cases[] = {
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caff\xE8 \xB0</a>",
       "caff\u00E8 \u00B0", "ISO-8859-1"},
      {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a>\x80 5 \x93x\x94</a>",
       "\u20AC 5 \u201Cx\u201D", "windows-1252"},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>caff\xC3\xA8</a>",
       "caff\u00E8", "utf-8"},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>", "\u20AC", ""},
      {"UTF-16LE with a mark",
       utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>", false, true), "x", ""},
      {"UTF-16BE without a mark",
       utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>y</a>", true, false), "y", ""},
  };
  for (const Case& c : cases) {
    xml::Document::LoadResult r = load(c.bytes);
    ASSERT_EQ(r.status, xml::Document::Status::kLoaded) << c.name << ": " << r.description;
    EXPECT_EQ(doc_.root().text(), c.text) << c.name;
    EXPECT_EQ(doc_.declaredEncoding(), c.declared) << c.name;
  }
  // Non-ASCII text written as UTF-16 comes through whole.
  const char kWide[] = "\xFF\xFE<\0a\0>\0\xE8\0\xAC\x20<\0/\0a\0>\0";
  // The size drops only the terminating NUL of the literal; building the string from the pointer
  // alone would stop at the first embedded zero byte.
  const std::string wide(kWide, sizeof kWide - 1);
  ASSERT_EQ(load(wide).status, xml::Document::Status::kLoaded);
  EXPECT_EQ(doc_.root().text(), "\u00E8\u20AC");
}

// What the reader cannot resolve makes the document unreadable, with the reason and its line;
// it is never taken as text.
TEST_F(XmlDocumentTest, DocumentsTheReaderCannotResolve) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n]>\n"
      "<lolz>&lol2;</lolz>\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // part of the description
    std::size_t line;
  };
  const Case cases[] = {
      {"undefined entity", "<a>\n<b>x &undefined; y</b></a>", "&undefined;", 2},
      {"entity the document declares",
       "<!DOCTYPE a [<!ENTITY shop \"Negozio\">]>\n<a><b>&shop;</b></a>", "&shop;", 2},
      {"billion laughs", laughs, "&lol2;", 7},
      {"entity in an attribute", "<a v=\"&nbsp;\"/>", "&nbsp;", 1},
      {"reference to no character", "<a>&#0;</a>", "&#0;", 1},
      {"reference to a surrogate", "<a>&#xD800;</a>", "&#xD800;", 1},
      {"unterminated reference", "<a>&#65 x</a>", "&#65 ", 1},
      {"Latin-1 bytes in a UTF-8 document", "<a>\n\ncaff\xE8</a>", "UTF-8", 3},
      {"byte windows-1252 leaves undefined",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>", "windows-1252", 1},
      {"unknown character set", "<?xml version=\"1.0\" encoding=\"x-shop-7\"?><a/>", "x-shop-7", 1},
      {"UTF-16 declared, one byte a character", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       "UTF-16", 1},
      {"NUL byte", std::string("<a>a\0b</a>", 10), "NUL", 1},
  };
  for (const Case& c : cases) {
    xml::Document::LoadResult r = load(c.bytes);
    EXPECT_EQ(r.status, xml::Document::Status::kNotWellFormed) << c.name;
    EXPECT_NE(r.description.find(c.reason), std::string::npos) << c.name << ": " << r.description;
    EXPECT_EQ(r.line, c.line) << c.name;
    // The description must contain `reason`, `line` counts from 1, and no root remains after the
    // failure.
    EXPECT_FALSE(doc_.root()) << c.name;
  }
}

TEST_F(XmlDocumentTest, LevelsBelowAnElement) {
  ASSERT_EQ(load("<r><a><b><c/></b>text</a><d/><e><f>x</f></e></r>").status,
            xml::Document::Status::kLoaded);
  // The deepest chain is r, a, b, c: three levels below the root. <d/> has none and <e> has one.
  EXPECT_EQ(doc_.root().levelsBelow(), 3);
  EXPECT_EQ(doc_.root().firstChild().nextSibling().levelsBelow(), 0);
  EXPECT_EQ(doc_.root().firstChild().nextSibling().nextSibling().levelsBelow(), 1);
  std::string deep;
  // Five thousand nested elements also check that loading and levelsBelow cope with deep nesting:
  // 4999 levels lie below the outermost one.
  for (int i = 0; i < 5000; ++i) deep += "<x>";
  for (int i = 0; i < 5000; ++i) deep += "</x>";
  ASSERT_EQ(load(deep).status, xml::Document::Status::kLoaded);
  EXPECT_EQ(doc_.root().levelsBelow(), 4999);
}

TEST_F(XmlDocumentTest, FindNextSearchesInDocumentOrderBelowTheRoot) {
  ASSERT_EQ(load("<r><x><Inv n=\"1\"/></x><Inv n=\"2\"><Inv n=\"3\"/></Inv><y/></r>").status,
            xml::Document::Status::kLoaded);
  // Search order is document order: Inv 1 inside <x>, then Inv 2, then its own child Inv 3, so
  // children are searched before the siblings that follow.
  xml::Element first = doc_.root().findNext("Inv");
  ASSERT_TRUE(first);
  EXPECT_STREQ(first.firstAttribute().value(), "1");
  xml::Element second = first.findNext("Inv");
  EXPECT_STREQ(second.firstAttribute().value(), "2");
  EXPECT_STREQ(second.findNext("Inv").firstAttribute().value(), "3");
  EXPECT_FALSE(second.findNext("Inv").findNext("Inv"));
  EXPECT_FALSE(doc_.root().findNext("Nope"));
  // The root itself is never a result, only elements below it.
  EXPECT_FALSE(doc_.root().findNext("r"));
}

TEST_F(XmlDocumentTest, BrokenAndMissingDocuments) {
  struct Case {
    const char* text;
    xml::Document::Status status;
  };
  // Mismatched or unclosed tags, an empty file, bare text and an unterminated attribute value all
  // count as not well formed, each with a non-empty description.
  const Case cases[] = {{"<a><b></a>", xml::Document::Status::kNotWellFormed},
                        {"<a><b>x</b>", xml::Document::Status::kNotWellFormed},
                        {"", xml::Document::Status::kNotWellFormed},
                        {"just text", xml::Document::Status::kNotWellFormed},
                        {"<a x=\"1></a>", xml::Document::Status::kNotWellFormed}};
  for (const Case& c : cases) {
    xml::Document::LoadResult r = load(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_FALSE(r.description.empty()) << c.text;
    EXPECT_FALSE(doc_.root()) << c.text;
  }
  // A file that cannot be opened gets kCannotRead, a status of its own, apart from kNotWellFormed.
  EXPECT_EQ(doc_.load(dir_.file("missing.xml")).status, xml::Document::Status::kCannotRead);
}

}  // namespace
