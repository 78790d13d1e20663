/*
 * Builds the memory alarm as a tree whose nodes live in the document's own pool, then prints it
 * compactly. The tree is gone when the function returns.
 */
#include "memory_alarm_document.h"

#include "xml_document.h"
#include "xml_printer.h"

std::string buildMemoryAlarmText(bool throttled, int64_t steadyNs) {
  using rapidxml::NodeType;
  rapidxml::xmlDocument<char> doc;
  auto& pool = doc.pool();
  doc.appendChild(pool.newNode(NodeType::kDeclaration));
  auto* root = pool.newNode(NodeType::kElement, "zOVU");
  doc.appendChild(root);
  auto* memory = pool.newNode(NodeType::kElement, "Memory");
  root->appendChild(memory);
  memory->appendAttr(pool.newAttr("ID", "-2147483648"))
      .appendAttr(pool.newAttr("Throttling", throttled ? "1" : "0"))
      .appendAttr(pool.newAttr("Time", std::to_string(steadyNs / 1'000'000'000)))
      .appendAttr(pool.newAttr("mseTime", std::to_string(steadyNs / 1'000'000)));
  return rapidxml::toXml<rapidxml::kPrintCompact>(doc, false);
}
