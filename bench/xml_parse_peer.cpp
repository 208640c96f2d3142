// Peer of bench/xml_import.sh: pugixml alone loads the document with the options the import
// uses and visits every element once, so that the time is the reader's share of an import.
// Usage: xml_parse_peer FILE   (prints the number of elements)
#include <cstdio>
#include <pugixml.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xml_parse_peer FILE\n");
    return 2;
  }
  pugi::xml_document doc;
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                           pugi::parse_wconv_attribute | pugi::parse_trim_pcdata;
  pugi::xml_parse_result parsed = doc.load_file(argv[1], options, pugi::encoding_utf8);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.description());
    return 1;
  }
  struct Counter : pugi::xml_tree_walker {
    unsigned long elements = 0;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element) ++elements;
      return true;
    }
  } counter;
  doc.traverse(counter);
  std::printf("%lu\n", counter.elements);
  return 0;
}
