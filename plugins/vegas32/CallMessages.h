// The messages of one host call on a stream, gathered while the call holds the stream's lock and
// shown once it holds none: a box waiting for the user then stops no other call on the stream.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "OrvLog.h"
#include "PluginGlobals.h"

namespace vegas32 {

class CallMessages {
public:
    // A message to show (or, for a failure already shown, only to log).
    void Add(std::string text, const char* caption = PluginCaption, bool once = false, bool show = true) {
        m_items.push_back({std::move(text), caption, once, show});
    }
    // Whether the last message added is shown.
    bool LastShows() const { return !m_items.empty() && m_items.back().show; }
    void Show() {
        for (const Item& item : m_items) {
            if (item.show)
                ShowPluginMessage(item.text.c_str(), item.caption, item.once);
            else
                LogText(ORV_LOG_WARNING, item.text.c_str());
        }
        m_items.clear();
    }

private:
    struct Item {
        std::string text;
        const char* caption;
        bool once;
        bool show;
    };
    std::vector<Item> m_items;
};

} // namespace vegas32
