// Reading product.xml and core.xml once at start-up.

#include <exception>

#include "config_store.h"
#include "core_settings.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "xml_document.h"

void DvrCore::loadConfig() {
  CoreSettings settings;
  settings.productFamily = productFamily_;
  settings.productVersion = productVersion_;
  settings.throttlingEnabled = throttlingEnabled_;
  settings.maxGopLen = maxGopLen_;

  try {
    readProductIdentity(evcfg::loadConfig("product.xml"), settings);
  } catch (const std::exception&) {
    // A missing or broken product file leaves the built-in identity.
  }
  productFamily_ = settings.productFamily;
  productVersion_ = settings.productVersion;

  std::string text;
  rapidxml::xmlDocument<char> document;
  try {
    text = evcfg::loadConfig(conffn);
    document.parse<1>(text);
  } catch (const std::exception& e) {
    logSev<Error>("{}\nConfig defaulted", e.what());
    return;
  }
  readMemorySettings(document, settings);
  throttlingEnabled_ = settings.throttlingEnabled;
  maxGopLen_ = settings.maxGopLen;
  applyModuleLogLevels(document, moduleLogLevels_);
}
