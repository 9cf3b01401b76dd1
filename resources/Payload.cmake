# The payload: the product tree zipped and encrypted at build time, linked into the
# setup program as the raw-data resource SOURCE1.
