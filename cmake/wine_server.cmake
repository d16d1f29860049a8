# Included by ctest as it starts, in a lane whose tests run under wine. Wine's first process starts
# wine's services, which keep that process's standard streams for as long as the wine server runs:
# the first test (or listing) would wait on its output until the last test ends. So the server is
# started here, kept 60 s after the last wine process ends, and the services get /dev/null. A
# server that already runs is left as it is.
foreach(step IN ITEMS "wineserver;-p60" "wineboot;-i")
  execute_process(COMMAND ${step} INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endforeach()
