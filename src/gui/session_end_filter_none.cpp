/*
 * Installs no filter and returns nullptr, so a caller must accept having no filter object.
 */
#include "gui/session_end_filter.hpp"

namespace talo {

SessionEndFilter::~SessionEndFilter() = default;

std::unique_ptr<SessionEndFilter> SessionEndFilter::install(QCoreApplication& /*application*/,
                                                            WindowSessionEnd& /*session_end*/) {
    return nullptr;
}

}  // namespace talo
