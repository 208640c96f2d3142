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
  xml::Document::LoadResult load(const std::string& text) {
    std::string path = dir_.file("doc.xml");
    writeFile(path, text);
    return doc_.load(path);
  }
  ScratchDir dir_;
  xml::Document doc_;
};

TEST_F(XmlDocumentTest, NavigatesElementsOnly) {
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
  EXPECT_FALSE(a.next().next());

  xml::Element head = order.firstChild();
  EXPECT_STREQ(head.tag(), "Head");
  EXPECT_EQ(head.text(), "text");
  EXPECT_FALSE(head.hasChildElements());
  xml::Element line = head.nextSibling();
  EXPECT_STREQ(line.tag(), "Line");
  EXPECT_STREQ(line.previousSibling().tag(), "Head");
  EXPECT_STREQ(line.firstChild().tag(), "Qty");
  EXPECT_EQ(line.firstChild().text(), "2");
  EXPECT_STREQ(line.firstChild().parent().tag(), "Line");
  xml::Element last = line.nextSibling();
  EXPECT_EQ(last.text(), "");
  EXPECT_FALSE(last.nextSibling());
  EXPECT_FALSE(order.parent());
  EXPECT_FALSE(head.previousSibling());
}

TEST_F(XmlDocumentTest, TextJoinsCdataAndExpandsOnlyPredefinedEntities) {
  ASSERT_EQ(load("<!DOCTYPE a [<!ENTITY big \"expanded\">]>"
                 "<a><b>x &amp; &#65;<![CDATA[<y>]]></b><c>&big;</c></a>")
                .status,
            xml::Document::Status::kLoaded);
  EXPECT_EQ(doc_.root().firstChild().text(), "x & A<y>");
  EXPECT_EQ(doc_.root().firstChild().nextSibling().text(), "&big;");
}

TEST_F(XmlDocumentTest, EightBitTextPassesUnchanged) {
  ASSERT_EQ(load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caff\xE8</a>").status,
            xml::Document::Status::kLoaded);
  EXPECT_EQ(doc_.root().text(), "caff\xE8");
}

TEST_F(XmlDocumentTest, FindNextSearchesInDocumentOrderBelowTheRoot) {
  ASSERT_EQ(load("<r><x><Inv n=\"1\"/></x><Inv n=\"2\"><Inv n=\"3\"/></Inv><y/></r>").status,
            xml::Document::Status::kLoaded);
  xml::Element first = doc_.root().findNext("Inv");
  ASSERT_TRUE(first);
  EXPECT_STREQ(first.firstAttribute().value(), "1");
  xml::Element second = first.findNext("Inv");
  EXPECT_STREQ(second.firstAttribute().value(), "2");
  EXPECT_STREQ(second.findNext("Inv").firstAttribute().value(), "3");
  EXPECT_FALSE(second.findNext("Inv").findNext("Inv"));
  EXPECT_FALSE(doc_.root().findNext("Nope"));
  EXPECT_FALSE(doc_.root().findNext("r"));
}

TEST_F(XmlDocumentTest, BrokenAndMissingDocuments) {
  struct Case {
    const char* text;
    xml::Document::Status status;
  };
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
  EXPECT_EQ(doc_.load(dir_.file("missing.xml")).status, xml::Document::Status::kCannotRead);
}

}  // namespace
