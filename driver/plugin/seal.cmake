# Writes the bundle's seal, Contents/_CodeSignature/CodeResources: the SHA-256
# of each sealed file as a property list. Run after each link with -DBUNDLE=.
set(contents "${BUNDLE}/Contents")
set(entries "")
foreach(file Info.plist MacOS/ValtricMicrophone)
  file(SHA256 "${contents}/${file}" digest)
  string(APPEND entries "\t\t<key>${file}</key>\n\t\t<dict>\n\t\t\t<key>sha256</key>\n"
         "\t\t\t<string>${digest}</string>\n\t\t</dict>\n")
endforeach()
file(WRITE "${contents}/_CodeSignature/CodeResources"
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
     "<plist version=\"1.0\">\n<dict>\n\t<key>files2</key>\n\t<dict>\n${entries}\t</dict>\n</dict>\n</plist>\n")
