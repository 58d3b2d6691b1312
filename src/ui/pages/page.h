// What the shell asks of each of its pages, so that telling every page about
// a change is one loop.
#pragma once

class TPage {
public:
    virtual ~TPage() = default;
    // The configuration was replaced as a whole (an import): the page shows
    // it anew.
    virtual void configurationChanged() = 0;
    // The program's language was switched: the page puts its own texts (those
    // the text store does not set by object name) in the new language.
    virtual void languageChanged() {}
};
