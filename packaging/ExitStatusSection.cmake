# cmake -DIN=page.1 -DOUT=page.1 -P ExitStatusSection.cmake
# help2man leaves the closing "Exit status:" paragraph of --help at the end of OPTIONS; it
# becomes the EXIT STATUS section. A --help without it fails the build.
file(READ ${IN} page)
string(FIND "${page}" ".PP\nExit status: " at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN}: no \"Exit status:\" paragraph in the output of --help")
endif()
string(REPLACE ".PP\nExit status: " ".SH \"EXIT STATUS\"\n" page "${page}")
file(WRITE ${OUT} "${page}")
