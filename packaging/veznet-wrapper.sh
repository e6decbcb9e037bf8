#!/bin/sh
# veznet keeps its files beside the program (.veznet-cache, log/): run the
# copy in /var/lib/veznet so they land there and every command finds them.
exec /var/lib/veznet/veznet "$@"
