// Why a page could not be read or written, in the window's language.
#pragma once

#include <string>

#include "pagefiles/pagefiles.h"

namespace velqor::window {

// The reason in a few Chinese words ("磁盘空间不足", "文件太大"...), for the
// faults and system errors a user meets; the system's own words for the rest.
std::string ReasonInChinese(const pagefiles::PageFileError& error);

// Why a page an interrupted rewrite left half-done is not opened, and what
// puts it right.
std::string UnfinishedRewriteInChinese(const std::string& page, const std::string& backup);

}  // namespace velqor::window
