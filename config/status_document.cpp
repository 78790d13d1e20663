/*
 * Builds the status document from a snapshot: Memory, then Modules holding the core's module and
 * one module per failed plug-in, then Product. TreeBuilder wraps the document's pool, so each
 * element is one call and attributes chain. The one tree is printed twice. It is printed compactly
 * with Product for the event, then again with indentation once Product is removed, for core.xml.
 * For that reason the removal has to follow the first print.
 */
#include "status_document.h"

#include <string_view>

#include "dvr/event.h"
#include "xml_document.h"
#include "xml_printer.h"

namespace {

using rapidxml::NodeType;
using rapidxml::xmlDocument;
using rapidxml::xmlNode;

constexpr int64_t kNsPerMs = 1'000'000;
constexpr std::string_view kCoreId = "-2147483648";

// Appends elements and attributes to a document; names must be literals,
// values are copied into the document's pool.
class TreeBuilder {
 public:
  explicit TreeBuilder(xmlDocument<char>& doc) : pool_(doc.pool()) {}

  xmlNode<char>& element(xmlNode<char>& parent, std::string_view name) {
    xmlNode<char>* node = pool_.newNode(NodeType::kElement, name);
    parent.appendChild(node);
    return *node;
  }
  // The document is itself a node, so the declaration is appended to it like any child and printed
  // before the root.
  void declaration(xmlNode<char>& doc) { doc.appendChild(pool_.newNode(NodeType::kDeclaration)); }

  TreeBuilder& attr(xmlNode<char>& node, std::string_view name, std::string_view value) {
    node.appendAttr(pool_.newAttr(name, value));
    return *this;
  }
  TreeBuilder& attr(xmlNode<char>& node, std::string_view name, int64_t value) {
    return attr(node, name, std::to_string(value));
  }

 private:
  rapidxml::memory_pool<char>& pool_;
};

// The plug-in id bits of a source word, or the core's word unmasked.
int64_t statusIdOf(uint32_t pluginId) {
  // The cast to int32_t comes before widening, so a word with its top bit set prints as negative:
  // 0x80000000 becomes -2147483648, the same text as kCoreId.
  return static_cast<int32_t>(ev::core::identityOf(pluginId));
}

std::string_view moduleNameOf(std::string_view fileName) {
  // With no dot, npos as the count keeps the whole name: "cam.so" gives "cam", "cam" stays "cam",
  // and ".so" gives an empty name.
  return fileName.substr(0, fileName.find('.'));
}

void addCoreModule(TreeBuilder& b, xmlNode<char>& modules, const StatusSnapshot& s) {
  xmlNode<char>& module = b.element(modules, "Module");
  b.attr(module, "ID", kCoreId).attr(module, "Name", "Core").attr(module, "Version", s.productVersion);

  xmlNode<char>& core = b.element(module, "Plugin");
  b.attr(core, "ID", kCoreId).attr(core, "Filename", s.coreFileName).attr(core, "Opened", "1");
  b.attr(core, "LoadTimeMs", "0").attr(core, "OpenTimeMs", "0").attr(core, "OpenCode", "0");
  b.attr(core, "LogLevel", s.coreLogLevel).attr(core, "LogLevelDefault", "-1");

  for (const PluginStatus& p : s.plugins) {
    xmlNode<char>& plugin = b.element(module, "Plugin");
    b.attr(plugin, "ID", statusIdOf(p.pluginId)).attr(plugin, "Filename", p.fileName);
    // Nanoseconds are truncated to whole milliseconds, so 2,999,999 ns shows as 2.
    b.attr(plugin, "Opened", "1").attr(plugin, "LoadTimeMs", p.loadTimeNs / kNsPerMs);
    b.attr(plugin, "OpenTimeMs", p.openTimeNs / kNsPerMs).attr(plugin, "OpenCode", p.openCode);
    b.attr(plugin, "LogLevel", p.logLevel).attr(plugin, "LogLevelDefault", "-1");
  }

  // Only a non-empty parent version adds the Library element, which then takes parentFilename as
  // it is, empty or not.
  if (!s.parentVersion.empty()) {
    xmlNode<char>& library = b.element(module, "Library");
    b.attr(library, "Name", "varreld").attr(library, "Filename", s.parentFilename);
    b.attr(library, "Version", s.parentVersion);
  }
}

void addFailedModule(TreeBuilder& b, xmlNode<char>& modules, const FailedPluginStatus& f,
                     int64_t ordinal) {
  xmlNode<char>& module = b.element(modules, "Module");
  b.attr(module, "ID", ordinal).attr(module, "Name", moduleNameOf(f.fileName));
  b.attr(module, "Version", f.errorMessage);

  xmlNode<char>& plugin = b.element(module, "Plugin");
  b.attr(plugin, "ID", ordinal).attr(plugin, "Filename", f.fileName).attr(plugin, "Opened", "1");
  b.attr(plugin, "LoadTimeMs", "0").attr(plugin, "OpenTimeMs", "0").attr(plugin, "OpenCode", f.loadCode);
  b.attr(plugin, "LogLevel", "-1").attr(plugin, "LogLevelDefault", "-1");
}

}  // namespace

StatusTexts buildStatusTexts(const StatusSnapshot& s) {
  xmlDocument<char> doc;
  TreeBuilder b(doc);
  b.declaration(doc);
  xmlNode<char>& root = b.element(doc, "zOVU");

  xmlNode<char>& memory = b.element(root, "Memory");
  b.attr(memory, "ID", kCoreId).attr(memory, "Throttling", s.throttlingEnabled ? "1" : "0");
  b.attr(memory, "MaxGopLen", int64_t{s.maxGopLen});

  // The totals add up the already truncated milliseconds, so three plug-ins of 1.9 ms each total
  // 3, not 5.
  int64_t totalLoadMs = 0;
  int64_t totalOpenMs = 0;
  for (const PluginStatus& p : s.plugins) {
    totalLoadMs += p.loadTimeNs / kNsPerMs;
    totalOpenMs += p.openTimeNs / kNsPerMs;
  }
  xmlNode<char>& modules = b.element(root, "Modules");
  b.attr(modules, "TotalLoadTimeMs", totalLoadMs).attr(modules, "TotalOpenTimeMs", totalOpenMs);
  addCoreModule(b, modules, s);
  int64_t ordinal = 0;
  // The pre-increment numbers failed modules from 1 in failed-list order, and each module's Plugin
  // repeats that number as its ID.
  for (const FailedPluginStatus& f : s.failed) addFailedModule(b, modules, f, ++ordinal);

  xmlNode<char>& product = b.element(root, "Product");
  b.attr(product, "Family", s.productFamily).attr(product, "Version", s.productVersion);

  StatusTexts texts;
  texts.eventXml = rapidxml::toXml<rapidxml::kPrintCompact>(doc, false);
  // Product is removed only after the event text is printed. Its node stays in the pool until the
  // document is destroyed.
  root.removeChild(&product);
  // Flags 0 print with indentation, unlike the compact event text above.
  texts.coreXml = rapidxml::toXml<0>(doc, false);
  return texts;
}
