#!/bin/sh
# vezdesk works beside the veznet program it controls (same directory, same
# .veznet-cache): run the copy in /var/lib/veznet.
exec /var/lib/veznet/vezdesk "$@"
