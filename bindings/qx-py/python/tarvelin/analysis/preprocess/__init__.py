"""Workspace preprocessing run between the import and the fit of a specification run."""
