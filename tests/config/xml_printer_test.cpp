/*
 * Checks the XML printer's exact output and its length functions. It covers compact and indented
 * forms, attribute masking, escaping and quote choice, and every node type on a hand-built
 * document. printedLength and xmlLen must equal the size of what print and toXml produce. Printed
 * text must parse back to the same tree, and printing must reject trees deeper than the parser's
 * own limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xml_document.h"
#include "xml_printer.h"
#include "xml_test_support.h"

namespace {

using rapidxml::NodeType;
using rapidxml::xmlDocument;
using rapidxml::xmlNode;
using xmltest::describe;
using namespace std::string_view_literals;

// As the rows show, flag 1 selects the compact form; without it, children are tab-indented and the
// output ends in a blank line. Flag 2 prints any attribute named password, in any case, as five
// asterisks, but not longer names such as passwords. Flag 3 combines both.
struct PrintCase {
  std::string_view input;
  int flags;
  std::string_view output;
};

// A value containing a double quote goes in single quotes, with ' then written as &apos;; other
// values use double quotes and leave ' raw. Text escapes both quote characters. An element with
// children drops its own value, so " x " disappears.
constexpr PrintCase kPrintCases[] = {
    {"<a x='say \"hi\"'/>"sv, 1, "<a x='say \"hi\"'/>"sv},
    {"<a x=\"it's &lt;&amp;&gt;\"/>"sv, 1, "<a x=\"it's &lt;&amp;&gt;\"/>"sv},
    {"<a x=\"both &quot; and '\"/>"sv, 1, "<a x='both \" and &apos;'/>"sv},
    {"<a>&lt;&amp;&gt;\"'</a>"sv, 1, "<a>&lt;&amp;&gt;&quot;&apos;</a>"sv},
    {"<a> x <b/> y </a>"sv, 1, "<a><b/></a>"sv},
    {"<r><a>v</a><b/></r>"sv, 1, "<r><a>v</a><b/></r>"sv},
    {"<r><a>v</a><b/></r>"sv, 0, "<r>\n\t<a>v</a>\n\t<b/>\n</r>\n\n"sv},
    {"<r><s><t/></s></r>"sv, 0, "<r>\n\t<s>\n\t\t<t/>\n\t</s>\n</r>\n\n"sv},
    {"<u name=\"x\" PassWord=\"se&quot;cret\"/>"sv, 3, "<u name=\"x\" PassWord=\"*****\"/>"sv},
    {"<u name=\"x\" PassWord=\"se&quot;cret\"/>"sv, 1, "<u name=\"x\" PassWord='se\"cret'/>"sv},
    {"<u password=\"s\" passwords=\"t\"/>"sv, 2, "<u password=\"*****\" passwords=\"t\"/>\n\n"sv},
};

TEST(XmlPrint, PrintsEachFormExactlyAndMeasuresItExactly) {
  for (const PrintCase& c : kPrintCases) {
    SCOPED_TRACE(testing::Message() << "input: " << c.input << " flags " << c.flags);
    xmlDocument<char> doc;
    doc.parse<1>(c.input);
    std::string out;
    rapidxml::print(out, doc, c.flags, 0);
    EXPECT_EQ(out, c.output);
    // printedLength must agree byte for byte with print under every flag value in the table.
    EXPECT_EQ(rapidxml::printedLength(doc, c.flags), c.output.size());
  }
}

// Every node type, built by hand, since the parser only ever makes elements.
class HandBuiltDocument : public testing::Test {
 protected:
  // The element e carries a value alongside CDATA and data children, d has a single data child,
  // and f's first attribute has an empty name, so each printing rule meets its case.
  void SetUp() override {
    auto& pool = doc_.pool();
    doc_.appendChild(pool.newNode(NodeType::kDeclaration));
    doc_.appendChild(pool.newNode(NodeType::kDoctype, {}, "html"));
    doc_.appendChild(pool.newNode(NodeType::kComment, {}, "note"));
    doc_.appendChild(pool.newNode(NodeType::kProcessingInstruction, "go", "now"));
    xmlNode<char>* mixed = pool.newNode(NodeType::kElement, "e", "dropped");
    mixed->appendChild(pool.newNode(NodeType::kCdata, {}, "raw<"));
    mixed->appendChild(pool.newNode(NodeType::kData, {}, "a<b"));
    doc_.appendChild(mixed);
    xmlNode<char>* inlineData = pool.newNode(NodeType::kElement, "d");
    inlineData->appendChild(pool.newNode(NodeType::kData, {}, "x&y"));
    doc_.appendChild(inlineData);
    xmlNode<char>* nameless = pool.newNode(NodeType::kElement, "f");
    nameless->appendAttr(pool.newAttr("", "skipped")).appendAttr(pool.newAttr("k", ""));
    doc_.appendChild(nameless);
  }

  xmlDocument<char> doc_;
};

TEST_F(HandBuiltDocument, PrintsEveryNodeType) {
  // Data children are escaped but CDATA content is not, and a lone data child stays inline even in
  // the indented form. The attribute with an empty name is left out, while an empty value prints
  // as k="".
  EXPECT_EQ(rapidxml::toXml<1>(doc_, false),
            "<?xml?><!DOCTYPE html><!-- note --><?go now?>"
            "<e><![CDATA[raw<]]>a&lt;b</e><d>x&amp;y</d><f k=\"\"/>");
  EXPECT_EQ(rapidxml::toXml<0>(doc_, true),
            "<?xml?>\n<!DOCTYPE html>\n<!-- note -->\n<?go now?>\n"
            "<e>\n\t<![CDATA[raw<]]>\n\ta&lt;b\n</e>\n<d>x&amp;y</d>\n<f k=\"\"/>\n\n");
  EXPECT_EQ(rapidxml::xmlLen<0>(doc_), rapidxml::toXml<0>(doc_, false).size());
  EXPECT_EQ(rapidxml::xmlLen<1>(doc_), rapidxml::toXml<1>(doc_, false).size());
}

TEST_F(HandBuiltDocument, CallerSizedReservationPrintsTheSame) {
  const std::string exact =
      "<?xml?><!DOCTYPE html><!-- note --><?go now?>"
      "<e><![CDATA[raw<]]>a&lt;b</e><d>x&amp;y</d><f k=\"\"/>";
  // A reservation of 3 is far too small and 10000 ample; either way the text must be identical.
  for (const std::size_t reserve : {std::size_t{3}, std::size_t{10000}}) {
    EXPECT_EQ(rapidxml::toXml<1>(doc_, reserve, true), exact) << reserve;
  }
}

TEST(XmlPrint, BothFormsParseBackToTheSameTree) {
  // Quotes in a value, escaped characters, a repeated element name and text with doubled and edge
  // spaces must all survive printing and reparsing.
  const std::string_view source =
      "<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"1\"/>"
      "<Modules Total=\"3\"><Module Name='a \"b\"' Version=\"&lt;1&amp;2&gt;\">"
      "<Plugin ID=\"327680\" Filename=\"x.so\"/><Plugin ID=\"1\"/></Module>"
      "<Note>it's  spaced </Note></Modules></zOVU>";
  xmlDocument<char> original;
  original.parse<1>(source);
  for (const int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    std::string printed;
    rapidxml::print(printed, original, flags, 0);
    xmlDocument<char> reparsed;
    reparsed.parse<1>(printed);
    EXPECT_EQ(describe(reparsed), describe(original));
    std::string again;
    rapidxml::print(again, reparsed, flags, 0);
    // Printing the reparsed tree must reproduce the first print exactly, so the output is stable
    // after one round trip.
    EXPECT_EQ(again, printed);
  }
}

TEST(XmlPrint, RefusesTreesNestedTooDeeply) {
  xmlDocument<char> doc;
  xmlNode<char>* parent = &doc;
  // Runs kMaxNestingDepth + 1 times, building one element more than the parser accepts.
  for (int i = 0; i <= rapidxml::kMaxNestingDepth; ++i) {
    xmlNode<char>* child = doc.pool().newNode(NodeType::kElement, "a");
    parent->appendChild(child);
    parent = child;
  }
  // Both the length pass and the printing pass must refuse, with the same error type and message
  // the parser uses.
  EXPECT_THROW(rapidxml::xmlLen<0>(doc), rapidxml::parse_error);
  try {
    rapidxml::toXml<1>(doc, false);
    ADD_FAILURE() << "printed without error";
  } catch (const rapidxml::parse_error& e) {
    EXPECT_STREQ(e.what(), "document nested too deeply");
  }
  // Cutting out one level makes it printable.
  xmlNode<char>* top = doc.firstChild();
  xmlNode<char>* second = top->firstChild();
  xmlNode<char>* third = second->firstChild();
  // third is detached before second so it can be reattached under top, leaving kMaxNestingDepth
  // levels.
  second->removeChild(third);
  top->removeChild(second);
  top->appendChild(third);
  EXPECT_NO_THROW(rapidxml::toXml<1>(doc, false));
}

}  // namespace
