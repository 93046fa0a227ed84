/*
 * Reads one counter from the kernel's text table by finding its column in the row of names and
 * taking the same column from the row of values.
 */
#include "udp_counters.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ecpri_test {

uint64_t udp_receive_buffer_errors() {
    // Two "Udp:" lines: the counters' names, then their values in the same order.
    std::ifstream snmp("/proc/self/net/snmp");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(snmp, line)) {
        // Matches at the start of the line only; the colon keeps "UdpLite:" lines out.
        if (line.rfind("Udp:", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(4));
        std::vector<std::string> row{std::istream_iterator<std::string>(fields), {}};
        if (names.empty()) {
            names = row;
            continue;
        }
        for (size_t k = 0; k < names.size() && k < row.size(); ++k) {
            if (names[k] == "RcvbufErrors") {
                return std::stoull(row[k]);
            }
        }
        return 0;
    }
    return 0;
}

}  // namespace ecpri_test
