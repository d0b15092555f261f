#include "db/error.h"

namespace eq::db {

bool Error::connectionLost() const {
    switch (code_) {
        case 2002:  // can't connect (socket)
        case 2003:  // can't connect (tcp)
        case 2006:  // server has gone away
        case 2013:  // lost connection during query
        case 2055:  // lost connection at reading
        case 1053:  // server shutdown in progress
        case 1927:  // connection was killed
        case 4031:  // disconnected by the server (inactivity)
            return true;
        default:
            return false;
    }
}

bool Error::lockConflict() const {
    return code_ == 1213 || code_ == 1205 || code_ == 1467;
}

}  // namespace eq::db
