/*
 * Drives the XML parser through tables of accepted and rejected inputs, checking trees through
 * describe() and, for errors, the message and byte position. Each input is compared again after
 * parsing, so the parser must not write into its input. Further tests cover which values point
 * into that input, reparsing, values larger than a pool block, and the nesting limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xml_document.h"
#include "xml_printer.h"
#include "xml_test_support.h"

namespace {

using rapidxml::parse_error;
using rapidxml::xmlDocument;
using xmltest::describe;
using xmltest::ExactBuffer;
using namespace std::string_view_literals;

// As the rows show, a tree string writes each element as a parenthesised name followed by
// [name=value] attributes, its quoted value and its children, with commas between siblings.
struct ParseCase {
  std::string_view input;
  std::string_view tree;  // describe() of the document's children
};

// Inputs that parse, with the tree they must give.
constexpr ParseCase kGoodInputs[] = {
    {""sv, ""sv},
    {" \t\r\n"sv, ""sv},
    {"<a/>"sv, "(a)"sv},
    {"<a x='say \"hi\"'/>"sv, "(a[x=say \"hi\"])"sv},
    {"<a>1 &lt; 2</a>"sv, "(a\"1 < 2\")"sv},
    {"<a>&#x41;&#65;</a>"sv, "(a\"AA\")"sv},
    {"<a>&foo; &#; &#x; &#X41; &lt</a>"sv, "(a\"&foo; &#; &#x; &#X41; &lt\")"sv},
    {"<a v=\"&quot;&apos;&amp;&gt;&lt;\"/>"sv, "(a[v=\"'&><])"sv},
    {"<a>&#xE9;&#x20AC;&#x1F600;&#0;</a>"sv, "(a\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0\")"sv},
    {"<a> x <b/> y </a>"sv, "(a\" x \"(b))"sv},
    {"<a>x &amp; <b/> y &lt; </a>"sv, "(a\"x & \"(b))"sv},
    {"<a><![CDATA[<z>]]></a>"sv, "(a)"sv},
    {"<a>  <b/>  </a>"sv, "(a(b))"sv},
    {"<a></b>"sv, "(a)"sv},
    {"<a></a  >"sv, "(a)"sv},
    {"<a k=\"1\" k='2'  j = \"\" />"sv, "(a[k=1][k=2][j=])"sv},
    {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a (b)>[]]><!-- c --><?pi x?><!x><a/>"sv,
     "(a)"sv},
    {"<r><?pi?><!-- x --><a>t</a><!DOCTYPE\nq></r>"sv, "(r(a\"t\"))"sv},
    {"\xEF\xBB\xBF<a/>\0\0"sv, "(a)"sv},
    {"<a/><b>v</b>"sv, "(a,b\"v\")"sv},
    {"<a\xC3\xA9 \xC3\xA9='\xC3\xA9'/>"sv, "(a\xC3\xA9[\xC3\xA9=\xC3\xA9])"sv},
};

// position is the byte offset where parsing stopped, counting a leading byte-order mark. Numeric
// entities fail at their ';', 12 for &#x110000; which lies above the Unicode range, or where a ';'
// should stand. <a><b></a> fails at 10 because </a> closes b, names being unchecked, which leaves
// a open. A NUL byte ends the data, even inside text or an attribute value.
struct ErrorCase {
  std::string_view input;
  std::string_view message;
  std::size_t position;
};

constexpr ErrorCase kBadInputs[] = {
    {"x"sv, "expected <"sv, 0},
    {"<a/>junk"sv, "expected <"sv, 4},
    {"\xEF\xBB\xBFx"sv, "expected <"sv, 3},
    {"< a/>"sv, "expected element name"sv, 1},
    {"</a>"sv, "expected element name"sv, 1},
    {"<a"sv, "expected >"sv, 2},
    {"<a b='1'"sv, "expected >"sv, 8},
    {"<a></b"sv, "expected >"sv, 6},
    {"<a ='x'/>"sv, "expected attribute name"sv, 3},
    {"<a b/>"sv, "expected ="sv, 4},
    {"<a b=c/>"sv, "expected ' or \""sv, 5},
    {"<a b=\"c/>"sv, "expected ' or \""sv, 9},
    {"<a b=\"c\0\"/>"sv, "expected ' or \""sv, 7},
    {"<a>&#65</a>"sv, "expected ;"sv, 7},
    {"<a b='&#x41'/>"sv, "expected ;"sv, 11},
    {"<a>x<b/>&#65</a>"sv, "expected ;"sv, 12},
    {"<a>&#x110000;</a>"sv, "invalid numeric character entity"sv, 12},
    {"<a>&#99999999999999999999;</a>"sv, "invalid numeric character entity"sv, 25},
    {"<?xml version=\"1.0\""sv, "expected ?>"sv, 19},
    {"<?pi"sv, "unexpected end of data"sv, 4},
    {"<!-- x --"sv, "unexpected end of data"sv, 9},
    {"<!DOCTYPE a [>]"sv, "unexpected end of data"sv, 15},
    {"<!x"sv, "unexpected end of data"sv, 3},
    {"<"sv, "unexpected end of data"sv, 1},
    {"<a>"sv, "unexpected end of data"sv, 3},
    {"<a>text"sv, "unexpected end of data"sv, 7},
    {"<a><b></a>"sv, "unexpected end of data"sv, 10},
    {"<a>x\0y</a>"sv, "unexpected end of data"sv, 4},
    {"<![CDATA[x]]"sv, "unexpected end of cdata"sv, 12},
};

TEST(XmlParse, BuildsTheExpectedTreeWithoutTouchingItsInput) {
  // Unknown or malformed entities such as &foo;, &#; and &#X41; stay literal, while numeric ones
  // become UTF-8. Text after an element's first child is dropped, as are CDATA and whitespace-only
  // text. Closing tag names are not checked. Declarations, doctypes, comments and processing
  // instructions are skipped at any level.
  for (const ParseCase& c : kGoodInputs) {
    SCOPED_TRACE(testing::Message() << "input: " << c.input);
    const ExactBuffer buffer(c.input);
    xmlDocument<char> doc;
    doc.parse<1>(buffer.view());
    const std::string tree = describe(doc);
    EXPECT_EQ(tree, c.tree);
    // The input must come back byte for byte unchanged, entities included.
    EXPECT_EQ(buffer.view(), c.input);
  }
}

TEST(XmlParse, ReportsEachFailureWithItsMessageAndPosition) {
  for (const ErrorCase& c : kBadInputs) {
    SCOPED_TRACE(testing::Message() << "input: " << c.input);
    const ExactBuffer buffer(c.input);
    xmlDocument<char> doc;
    try {
      doc.parse<1>(buffer.view());
      // Reaching this line means a rejected input was accepted.
      ADD_FAILURE() << "parsed without error";
    } catch (const parse_error& e) {
      EXPECT_EQ(std::string_view(e.what()), c.message);
      EXPECT_EQ(e.position(), c.position);
    }
  }
}

TEST(XmlParse, UnexpandedValuesAreViewsIntoTheInput) {
  const std::string text = "<a k=\"plain\" e=\"x&amp;y\">body</a>";
  xmlDocument<char> doc;
  doc.parse<1>(text);
  const auto* a = doc.firstChild();
  // True when v's bytes lie inside text, meaning the value was not copied.
  const auto inside = [&](std::string_view v) {
    return v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size();
  };
  // Names and plain values are views into text, so text must outlive doc; only a value that needed
  // entity expansion gets its own storage.
  EXPECT_TRUE(inside(a->name()));
  EXPECT_TRUE(inside(a->value()));
  EXPECT_TRUE(inside(a->firstAttr("k")->value()));
  EXPECT_FALSE(inside(a->firstAttr("e")->value()));
  EXPECT_EQ(a->firstAttr("e")->value(), "x&y");
}

TEST(XmlParse, ReparsingReplacesTheEarlierTree) {
  xmlDocument<char> doc;
  doc.parse<1>(std::string_view("<a><b/></a>"));
  // The second parse discards the first tree, and the new root's parent must be the document.
  doc.parse<1>(std::string_view("<c/>"));
  EXPECT_EQ(describe(doc), "(c)");
  EXPECT_EQ(doc.firstChild()->parent(), &doc);
}

TEST(XmlParse, ValuesLongerThanABlockAreExpandedIntoTheirOwnStorage) {
  // 200000 bytes plus an entity force an expanded value far larger than a pool block into storage
  // of its own.
  const std::string body(200000, 'x');
  const std::string text = "<a>" + body + "&amp;</a>";
  xmlDocument<char> doc;
  doc.parse<1>(text);
  EXPECT_EQ(doc.firstChild()->value(), body + "&");
}

// Builds depth nested a elements; nested(2) is <a><a></a></a>.
std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(XmlParse, BoundsNesting) {
  xmlDocument<char> doc;
  const std::string deepest = nested(rapidxml::kMaxNestingDepth);
  // Exactly kMaxNestingDepth levels must still parse. In the size check below, <a></a> is 7 bytes
  // and <a/> is 4, hence the minus 3.
  doc.parse<1>(deepest);
  // The innermost element prints as <a/>.
  EXPECT_EQ(rapidxml::toXml<1>(doc, false).size(), deepest.size() - 3);

  try {
    // One level more must fail with the depth message.
    doc.parse<1>(nested(rapidxml::kMaxNestingDepth + 1));
    ADD_FAILURE() << "parsed without error";
  } catch (const parse_error& e) {
    EXPECT_STREQ(e.what(), "document nested too deeply");
  }
}

}  // namespace
