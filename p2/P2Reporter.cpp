/*
 * Supplies one shared reporter whose methods ignore everything they receive.
 */
#include "P2Reporter.h"

namespace p2 {

P2Reporter& SilentReporter() {
    static P2Reporter silent;
    return silent;
}

} // namespace p2
