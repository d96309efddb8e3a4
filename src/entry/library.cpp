// The export layer of libquorvel.so.
