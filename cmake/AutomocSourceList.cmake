# AUTOMOC (CMake 3.25 with Ninja) scans a target again only when one of the files
# it read last time changed. A header that a glob finds for the first time (a
# new class, or one a rebase brought in) is not among them: its Q_OBJECT class
# would be left without moc code until the next full scan.
#
# This adds to the target a generated header that lists the target's sources.
# AUTOMOC reads it like any other header, and it is rewritten (file(CONFIGURE)
# keeps the file untouched while its text stays the same) exactly when the list
# changes, so a new source triggers a scan and an ordinary build triggers none.
function(brisvel_rescan_moc_on_new_sources target)
  get_target_property(sources ${target} SOURCES)
  list(JOIN sources "\n// " listing)
  set(list_header ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.h)
  file(CONFIGURE OUTPUT ${list_header}
       CONTENT "// Sources of ${target}; a change here makes AUTOMOC scan the target again.\n// ${listing}\n")
  target_sources(${target} PRIVATE ${list_header})
endfunction()
