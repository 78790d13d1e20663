// Crypto requests of plug-ins, served on the sender's thread with the key
// bound to this machine.

#include "dvr_core.h"

int32_t DvrCore::handleCrypto(EventParms&) const {
  return -1;  // refused until the transformer lands
}
