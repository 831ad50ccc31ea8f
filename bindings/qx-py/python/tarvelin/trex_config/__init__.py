"""Conversion of TRExFitter text configurations into analysis specifications."""
