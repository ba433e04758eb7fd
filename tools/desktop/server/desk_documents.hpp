// The documents open on the stand-in desktop when it starts: something worth asking the agent about.
#pragma once

#include "desktop/model/simulated_desktop.hpp"

namespace tools::desktop {

inline constexpr const char* folioID = "vor.standin.folio";
inline constexpr const char* ledgerID = "vor.standin.ledger";

// Opens "Trip Plan" (headings, paragraphs and a table) in Folio and "Budget" (a table) in Ledger,
// with Trip Plan in front.
void openDocuments(SimulatedDesktop& model);

}  // namespace tools::desktop
