# What the companion app carries about itself, set when the build is configured (the information
# property list of the Mac app).
include_guard(GLOBAL)

# Developer builds: the lower-case hex SHA-256 of the one device identifier the pairing may be
# copied to. A build with it has no updater.
set(VALTRIC_LIVE_DEVELOPMENT_TARGET "" CACHE STRING "LiveDevelopmentTarget of developer builds (empty: none)")
# The update feed (an appcast over HTTPS) and the standard Base64 text of the Ed25519 public key
# its archives are signed with. Without them the updater tells that the build has no feed.
set(VALTRIC_UPDATE_FEED "" CACHE STRING "Address of the companion's update feed")
set(VALTRIC_UPDATE_KEY "" CACHE STRING "Ed25519 public key of the update archives, standard Base64")
