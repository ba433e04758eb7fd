/*
 * Launches two applications in the model, gives each one document with a fixed frame and contents,
 * and then activates them in turn.
 */
#include "desktop/server/desk_documents.hpp"

#include "desktop/model/document_app.hpp"

namespace tools::desktop {

void openDocuments(SimulatedDesktop& model) {
  auto ledger = model.launch<DocumentApp>(std::string(ledgerID), std::string("Ledger"));
  // Budget begins at x 860, 40 to the right of where Trip Plan ends (120 + 700 = 820), so neither
  // window covers the other.
  ledger->open(Document{
      "Budget",
      Point{860, 140},
      Size{520, 260},
      {Heading{"Budget"}, Table{{"Item", "Cost"}, {{"Rail passes", "210"}, {"Hotels", "480"}, {"Food", "150"}}}}});
  auto folio = model.launch<DocumentApp>(std::string(folioID), std::string("Folio"));
  folio->open(
      Document{"Trip Plan",
               Point{120, 90},
               Size{700, 560},
               {Heading{"Trip Plan"}, Paragraph{"Ten days along the coast, by train."}, Heading{"Getting There"},
                Paragraph{"Fly to Lisbon, then the rail pass for the rest."}, Heading{"Stops"},
                Table{{"Day", "City", "Nights"}, {{"1", "Lisbon", "3"}, {"4", "Porto", "4"}, {"8", "Braga", "2"}}},
                Heading{"Packing List"}, Paragraph{"Light layers, walking shoes, a rain jacket."}}});
  // The application activated last ends up in front, so Folio has to come second.
  ledger->activate();
  folio->activate();
}

}  // namespace tools::desktop
