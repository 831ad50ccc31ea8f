# Writes tests/survival/reference/cox_inestimable_r.json from R's survival
# package: coxph on 60 subjects with three covariates, the second constant
# (0.7 for everyone), so that its coefficient cannot be estimated and coxph
# reports it as NA; the other two coefficients and their model-based and
# robust standard errors under both ways of handling ties. Run from the
# repository root:
#   Rscript tools/cox_inestimable_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(7)
n <- 60
x1 <- round(rnorm(n), 3)
x2 <- rep(0.7, n)
x3 <- round(runif(n), 3)
time <- round(rexp(n, exp(0.5 * x1 - 0.8 * x3)), 3) + 0.01
status <- as.integer(runif(n) > 0.25)

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")),
         sprintf("\"times\":%s", num(time)), sprintf("\"events\":%s", num(status)),
         sprintf("\"x1\":%s", num(x1)), sprintf("\"x2\":%s", num(x2)), sprintf("\"x3\":%s", num(x3)))
for (ties in c("efron", "breslow")) {
  f <- coxph(Surv(time, status) ~ x1 + x2 + x3, ties = ties)
  r <- coxph(Surv(time, status) ~ x1 + x2 + x3, ties = ties, robust = TRUE)
  se <- sqrt(diag(vcov(f)))
  rse <- sqrt(diag(r$var))
  se[is.na(coef(f))] <- NA
  rse[is.na(coef(f))] <- NA
  out <- c(out, sprintf("\"%s\":{\"coef\":%s,\"se\":%s,\"robust_se\":%s}", ties, num(coef(f)), num(se), num(rse)))
}
writeLines(paste0("{", paste(out, collapse = ","), "}"), "tests/survival/reference/cox_inestimable_r.json")
